// Engine error codes, the last-error word, the engine log "MOTHER.TXT" and
// failed checks.
//
// Functions answer 0 or a KQ_ERROR_* code; functions answering a pointer
// answer NULL and leave the code in kqgLast_error. Conditions that must not
// happen are failed checks, which are fatal:
//
//   KQ_CHECK(count < KQ_MAX_THINGS, "Thing Error", "Too many things (%d)", count);
//
// notes this file and line with kq_NoteErrorLocation and hands title and
// message to kq_ReportError, which ends the process through PDFatalError.
// The report shows the message, a newline, the source file named from the
// engine root (".\Source\Common\System\kq_Memory"), a blank and the line.
#ifndef KQ_DEBUG_H
#define KQ_DEBUG_H

#include <stdint.h>

struct kqFile;

// One numbering for the whole engine. 81 to 100 belong to the memory manager
// and are kept in its own word kqgMemory_error (kq_Memory.h).
enum {
  KQ_ERROR_NONE = 0,
  KQ_ERROR_NO_D3D = 5,                  // no Direct3D interface
  KQ_ERROR_NO_WINDOW = 7,               // the engine window could not be created
  KQ_ERROR_UNSUPPORTED_VIDEO_MODE = 9,  // display mode or device not available
  KQ_ERROR_UNKNOWN = 10,                // unknown or general failure
  KQ_ERROR_CREATE_TEXTURE = 11,
  KQ_ERROR_IMGMAP_NO_PIXELS = 12,
  KQ_ERROR_IMGMAP_LOCKED = 13,
  KQ_ERROR_NO_MEMORY = 14,       // out of memory for the operation
  KQ_ERROR_FILE_NOT_FOUND = 20,  // also a NULL file handle or name
  KQ_ERROR_PARAMETER_OUT_OF_RANGE = 21,
  KQ_ERROR_IMGMAP_VOID = 24,
  KQ_ERROR_INVALID_PARAMETER = 30,  // invalid parameter or object
  KQ_ERROR_SEARCH_IN_PROGRESS = 47,
  KQ_ERROR_NO_SEARCH = 48,
  KQ_ERROR_NO_PARENT = 51,  // a lump is not in its parent's child list
  KQ_ERROR_UNSUPPORTED_FUNCTION = 69,
  KQ_ERROR_MODEL_NO_PREP = 77,  // a model without render-ready geometry

  KQ_ERROR_MEM_ALLOC_FAILED = 81,  // the platform allocator gave nothing, or the size is too large
  KQ_ERROR_MEM_NO_STACK = 84,      // no free stack slot, no stack buffer, or no such stack
  KQ_ERROR_MEM_STACK_FULL = 87,    // a stack request does not fit and overflow is not allowed
  KQ_ERROR_MEM_OVERFLOW_RECORD = 88,  // no overflow node could be allocated
  KQ_ERROR_MEM_STACK_ORDER = 90,      // a stack block freed above the current top
  KQ_ERROR_MEM_NOT_IN_STACK = 91,     // a pointer neither in the stack nor in its overflow list
  KQ_ERROR_MEM_POOL_FIRST_BLOCK =
      94,                           // a pool's first block could not be allocated, or no such pool
  KQ_ERROR_MEM_NO_POOL_SLOT = 95,   // all 128 pool slots in use
  KQ_ERROR_MEM_POOL_BLOCK = 98,     // a further pool block could not be allocated
  KQ_ERROR_MEM_BAD_ALIGNMENT = 99,  // an alignment the block header cannot hold
  KQ_ERROR_MEM_CHILD_RECORD = 100,  // a child record could not be allocated

  KQ_ERROR_DYN_FACE_LIST_FULL = 141,
  KQ_ERROR_DYN_INVALID_HULL = 143,
  KQ_ERROR_DYN_NO_CACHE = 144,
  KQ_ERROR_DYN_UNKNOWN_SPRING = 145,     // a spring not in the spring list
  KQ_ERROR_DYN_HAS_ELEMENT = 150,        // the owner already has a dynamics element
  KQ_ERROR_DYN_NO_ELEMENT_MEMORY = 153,  // no dynamics element could be had
  KQ_ERROR_DYN_TOO_MANY_OFFSETS = 154,   // an attribute of more than 6 offset parts
  KQ_ERROR_DYN_ATTRIBUTE_WRITE = 156,    // an attribute write failed
  KQ_ERROR_DYN_ELEMENT_CLOSED = 160,
  KQ_ERROR_DYN_NOT_DYNAMIC = 161,  // no dynamics element (or no body)
  KQ_ERROR_DYN_HAS_PARENT = 162,   // a body to be freed, or a child to attach, has a parent
  KQ_ERROR_DYN_ALREADY_IN_LIST = 163,
  KQ_ERROR_DYN_NOT_IN_LIST = 164,
  KQ_ERROR_DYN_NO_CONTROLLER = 165,  // a controller record not in the element's list
  KQ_ERROR_DYN_ATTRIBUTE_LOCKED = 166,
  KQ_ERROR_DYN_STILL_IN_LIST = 167,         // a body to be freed is still in a list
  KQ_ERROR_DYN_NO_SHAPE = 168,              // an object added to a list has no shape or no form
  KQ_ERROR_DYN_NOT_IN_TREE = 169,           // an object without a link to the volume tree
  KQ_ERROR_DYN_POOLED_NO_OBJECT = 175,      // a pooled lump's body is not its object
  KQ_ERROR_DYN_SUBSTANCE_TABLE_FULL = 176,  // all 64 substance slots are taken

  // A console row flagged as a string variable and as a number variable:
  // its one value word cannot be both.
  KQ_ERROR_CONSOLE_STRING_AND_NUMBER = 170,

  KQ_ERROR_AR_NOT_STARTED = 180,
  KQ_ERROR_AR_WRONG_STATE = 183,
  KQ_ERROR_AR_CHUNK_FULL = 187,
  KQ_ERROR_AR_NO_FREE_CHUNK = 188
};

// The last engine error code. Every memory-manager call sets it to
// KQ_ERROR_NO_MEMORY, success included, so a function that reports through
// it sets it after its memory calls.
extern uint32_t kqgLast_error;

// ---- Log -------------------------------------------------------------------

// Log channels in use.
enum { KQ_LOG_CHANNEL_MATERIAL = 32, KQ_LOG_CHANNEL_ACTION_REPLAY = 64 };

#define KQ_LOG_FILE_NAME "MOTHER.TXT"
#define KQ_LOG_BUFFER_SIZE 1024

// Channel mask of kq_LogChannelPrintf; 0 at start.
extern uint32_t kqgLog_channels;
// The log file: NULL until the first line is written. Engine shutdown closes
// it and hands kqgLog_file_name to the viewer when it holds anything.
extern kqFile* kqgLog_file;
extern char kqgLog_file_name[];

// Start-up hook of the log (the file opens with the first line).
void kq_InitLog(void);
// Shutdown hook of the log; the file itself is closed by engine shutdown.
void kq_FreeLog(void);
// Non-zero when any of the bits is in kqgLog_channels.
int kq_LogChannelEnabled(uint32_t channels);
// One line "%s\n" to "MOTHER.TXT" (created with "wb" in the current folder on
// the first line), flushed at once, when any bit of channels is enabled.
// Messages are cut to 1023 characters. A log that cannot be opened drops the
// line and is tried again with the next one.
void kq_LogChannelPrintf(uint32_t channels, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// As kq_LogChannelPrintf without the channel test. A call made while a line
// is being printed is dropped.
void kq_LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Debug messages: prints nothing.
void kq_DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Failed checks -----------------------------------------------------------

// Notes the source file (a text that must outlive the report) and line of a
// failed check; answers 0, always.
int kq_NoteErrorLocation(const char* file, int line);
// Formats the message (cut to 1023 characters), appends "\n<file> <line>"
// when a location was noted and hands title and text to the fatal exit
// (kqgFatal_error_handler, normally PDFatalError), which does not return.
// A report made while one is under way is ignored. Answers 0.
int kq_ReportError(const char* title, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The engine-root form of a source path: the part from its last "Source"
// folder, with backslashes, "." in front and no extension
// ("/x/Source/Common/System/kq_Memory.cpp" -> ".\Source\Common\System\kq_Memory").
// A name without a "Source" folder is kept. Writes at most size bytes, always
// terminated.
void kq_SourceFileName(const char* path, char* out, uint32_t size);

// Where kq_ReportError sends a report: PDFatalError unless a test or host
// installs another handler (which may return).
typedef void (*kqFatalErrorHandler)(const char* caption, const char* text);
extern kqFatalErrorHandler kqgFatal_error_handler;

#ifndef KQ_SOURCE_FILE
#define KQ_SOURCE_FILE __FILE__
#endif

// The failed check: when `ok` is false, note this place and report.
#define KQ_CHECK(ok, title, ...)                               \
  ((ok) ? 0                                                    \
        : (kq_NoteErrorLocation(KQ_SOURCE_FILE, __LINE__) == 0 \
               ? kq_ReportError((title), __VA_ARGS__)          \
               : 0))

// A failed check in a branch already known to be bad.
#define KQ_FAIL(title, ...) KQ_CHECK(0, title, __VA_ARGS__)

#endif

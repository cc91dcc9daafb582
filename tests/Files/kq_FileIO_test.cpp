// The file-function table, its default slots, the handle table and the
// path and byte-stream helpers.
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "kq_FilesTestSupport.h"
#include "kq_Progress.h"
#include "kq_Timer.h"
#include "kq_Vector.h"

namespace {

using Slots = void* [KQ_FILE_FUNCTION_COUNT];

// Copies the table byte by byte into an array of pointers, so that a test can address a slot by
// its index. This holds only while the table is exactly KQ_FILE_FUNCTION_COUNT pointers; a larger
// one would overrun the array. The size comes from the table because the array parameter is really
// a pointer.
void TableSlots(const kqFileFunctions& table, Slots out) { memcpy(out, &table, sizeof(table)); }

class FileIO : public FilesTest {};

// ---- The table --------------------------------------------------------------------

void Marker() {}

// Installs one table per slot with only that slot filled. In the round for slot 3, slot 3 must
// hold Marker and every other slot its default, which shows that a null entry means "leave as it
// is".
TEST_F(FileIO, SetFileFunctionsReplacesExactlyTheNonNullSlots) {
  Slots defaults;
  TableSlots(*kq_GetDefaultFileFunctions(), defaults);
  for (int slot = 0; slot < KQ_FILE_FUNCTION_COUNT; ++slot) {
    // Takes out the Marker of the round before; without this, slot 0 would still hold it while
    // slot 1 is tested.
    kq_InitFileFunctions();
    Slots replacement = {};
    // Marker is only compared by address and not called, so its signature need not match the slot.
    replacement[slot] = (void*)&Marker;
    kqFileFunctions table;
    memcpy(&table, replacement, sizeof(table));
    kq_SetFileFunctions(&table);
    Slots now;
    TableSlots(kqgFile_functions, now);
    for (int other = 0; other < KQ_FILE_FUNCTION_COUNT; ++other)
      EXPECT_EQ(other == slot ? (void*)&Marker : defaults[other], now[other])
          << slot << " " << other;
  }
  // The last round left Marker in the last slot, so this also checks that a reset restores a
  // changed table.
  kq_InitFileFunctions();
  Slots now;
  TableSlots(kqgFile_functions, now);
  EXPECT_EQ(0, memcmp(now, defaults, sizeof(now)));
}

// Every default stream slot does its job on a real file, the aliases
// (getc, putc) included.
TEST_F(FileIO, DefaultSlotsReachTheirRuntimeFunctions) {
  kqFileFunctions& f = kqgFile_functions;
  kqFile* out = kq_fopen("slots.bin", "wb");
  ASSERT_NE(nullptr, out);
  EXPECT_EQ('A', f.fn_fputc('A', out));
  EXPECT_EQ('B', f.fn_putc('B', out));
  EXPECT_GE(f.fn_fputs("CD", out), 0);
  EXPECT_EQ(2u, f.fn_fwrite("EF", 1, 2, out));
  EXPECT_EQ(2, kq_fprintf(out, "%d\n", 7));
  // The bytes may still sit in the stream's buffer; they must be flushed before the file is read
  // by its path while still open.
  EXPECT_EQ(0, kq_fflush(out));
  EXPECT_EQ("ABCDEF7\n", ReadWholeFile("slots.bin"));
  EXPECT_EQ(0, kq_fclose(out));

  kqFile* in = kq_fopen("slots.bin", "rt");
  ASSERT_NE(nullptr, in);
  EXPECT_EQ(8u, kq_FileSize(in));
  EXPECT_EQ('A', f.fn_fgetc(in));
  EXPECT_EQ('B', f.fn_getc(in));
  // The pushed-back character is what the next fn_fgetc returns, so B is read twice.
  EXPECT_EQ('B', f.fn_ungetc('B', in));
  EXPECT_EQ('B', f.fn_fgetc(in));
  char line[8];
  // A size of 3 leaves room for two characters and the terminator, so the read stops after "CD".
  EXPECT_EQ(line, f.fn_fgets(line, 3, in));
  EXPECT_STREQ("CD", line);
  fpos_t pos;
  EXPECT_EQ(0, f.fn_fgetpos(in, &pos));
  EXPECT_EQ(line, f.fn_fgets(line, sizeof line, in));
  EXPECT_STREQ("EF7\n", line);  // binary: the newline is not translated
  EXPECT_EQ(nullptr, f.fn_fgets(line, sizeof line, in));
  // The end-of-file flag is set by the failed read just above, not by reaching the last byte, so
  // the order of these calls matters.
  EXPECT_NE(0, f.fn_feof(in));
  EXPECT_EQ(0, f.fn_ferror(in));
  f.fn_clearerr(in);
  EXPECT_EQ(0, f.fn_feof(in));
  f.fn_rewind(in);
  EXPECT_EQ(0, f.fn_ftell(in));
  EXPECT_EQ('A', f.fn_fgetc(in));
  EXPECT_EQ(0, f.fn_setvbuf(in, nullptr, _IOFBF, 512));
  kqFile* again = f.fn_freopen("slots.bin", "rb", in);
  ASSERT_EQ(in, again);
  EXPECT_EQ('A', f.fn_fgetc(in));
  EXPECT_EQ(0, kq_fclose(in));

  EXPECT_EQ(0, kq_rename("slots.bin", "moved.bin"));
  EXPECT_TRUE(fs::exists("moved.bin"));
  EXPECT_EQ(0, f.fn_remove("moved.bin"));
  EXPECT_FALSE(fs::exists("moved.bin"));

  EXPECT_EQ(0, f.fn_mkdir("made"));
  EXPECT_TRUE(fs::is_directory("made"));
  EXPECT_EQ(0, kq_chdir("made"));
  EXPECT_EQ("made", fs::current_path().filename().string());
  EXPECT_NE(0, kq_chdir("no such folder"));

  kqFile* temp = f.fn_tmpfile();
  ASSERT_NE(nullptr, temp);
  EXPECT_EQ(1u, temp->in_use);
  EXPECT_EQ(3u, f.fn_fwrite("xyz", 1, 3, temp));
  EXPECT_EQ(0, kq_fclose(temp));
  char name[L_tmpnam + 16];
  EXPECT_EQ(name, f.fn_tmpnam(name));
  EXPECT_GT(strlen(name), 0u);
}

TEST_F(FileIO, FopenMakesTextModesBinary) {
  // Static, because a lambda that becomes a plain function pointer cannot capture a local
  // variable.
  static std::string seen;
  kqFileFunctions recorder = {};
  // Records the mode and opens nothing. The other slots of the recorder are null and so keep their
  // defaults.
  recorder.fn_fopen = [](const char*, const char* mode) -> kqFile* {
    seen = mode;
    return NULL;
  };
  kq_SetFileFunctions(&recorder);
  const struct {
    const char* asked;
    const char* opened;
  } cases[] = {{"rt", "rb"},   {"w", "w"},   {"wt+", "wb+"},
               {"rtT", "rbB"}, {"tt", "bt"}, {"r+b", "r+b"}};
  // The first 't' becomes 'b' and a 'T' becomes 'B', but a second 't' stays: "tt" is opened as
  // "bt".
  for (const auto& c : cases) {
    seen.clear();
    kq_fopen("x", c.asked);
    EXPECT_EQ(c.opened, seen) << c.asked;
  }
  // The marker text must survive both calls below: a null name and a 40-character mode are refused
  // before the fn_fopen slot is reached.
  seen = "untouched";
  kqgLast_error = 0;
  EXPECT_EQ(nullptr, kq_fopen(nullptr, "rb"));
  EXPECT_EQ((uint32_t)KQ_ERROR_FILE_NOT_FOUND, kqgLast_error);
  EXPECT_EQ(nullptr, kq_fopen("x", std::string(40, 'r').c_str()));
  EXPECT_EQ((uint32_t)KQ_ERROR_INVALID_PARAMETER, kqgLast_error);
  EXPECT_EQ("untouched", seen);
}

// ---- Kept position and size --------------------------------------------------------

TEST_F(FileIO, KeptPositionFollowsTheDefaultRules) {
  WriteFile("fifty.bin", std::string(50, 'x'));
  kqFile* file = kq_fopen("fifty.bin", "rb");
  ASSERT_NE(nullptr, file);
  kqFileFunctions& f = kqgFile_functions;
  EXPECT_EQ(50u, kq_FileSize(file));
  // The kept position is worked out from the size: 50 - 10 = 40, and then 40 - 30 = 10 from the
  // current position.
  EXPECT_EQ(0, kq_fseek(file, -10, SEEK_END));
  EXPECT_EQ(40, f.fn_ftell(file));
  EXPECT_EQ(0, kq_fseek(file, -30, SEEK_CUR));
  EXPECT_EQ(10, f.fn_ftell(file));
  EXPECT_EQ(0, kq_fseek(file, 5, SEEK_SET));
  EXPECT_EQ(5, f.fn_ftell(file));
  kq_fseek(file, 99, 7);  // an unknown origin leaves the kept position
  EXPECT_EQ(5, f.fn_ftell(file));

  // 100 bytes asked 60 before the end: not all read, so 0, and the kept
  // position still moves by what was asked.
  char buffer[100];
  // The kept position is not clamped to the file: 50 - 60 gives -10, and the read below takes it
  // to 90.
  kq_fseek(file, -60, SEEK_END);
  EXPECT_EQ(0u, kq_fread(file, buffer, 100));
  EXPECT_EQ(-10 + 100, f.fn_ftell(file));
  kq_fseek(file, 0, SEEK_SET);
  EXPECT_EQ(20u, kq_fread(file, buffer, 20));
  EXPECT_EQ(20, f.fn_ftell(file));
  f.fn_rewind(file);
  EXPECT_EQ(0, f.fn_ftell(file));
  kq_fclose(file);

  kqFile* out = kq_fopen("w.bin", "wb");
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(0u, kq_FileSize(out));
  f.fn_fwrite("abc", 1, 3, out);
  EXPECT_EQ(0, f.fn_ftell(out));  // writes do not move the kept position
  kq_fclose(out);

  kqgLast_error = 0;
  EXPECT_EQ(0u, kq_FileSize(nullptr));
  EXPECT_EQ((uint32_t)KQ_ERROR_FILE_NOT_FOUND, kqgLast_error);
}

// ---- Handle table ------------------------------------------------------------------

TEST_F(FileIO, ThirtyTwoHandlesThenNothingIsOpened) {
  WriteFile("shared.bin", "data");
  std::vector<kqFile*> open;
  std::set<kqFile*> distinct;
  for (kqFile* f = kq_fopen("shared.bin", "rb"); f != NULL; f = kq_fopen("shared.bin", "rb")) {
    open.push_back(f);
    distinct.insert(f);
    // Ends the loop if the table never fills up; the expected limit is 32.
    ASSERT_LE(open.size(), 40u);
  }
  EXPECT_EQ(32u, open.size());
  EXPECT_EQ(32u, distinct.size());
  EXPECT_EQ(nullptr, AllocFileHandle());
  // A handle is needed before the file is touched, so with a full table even mode "wb" creates
  // nothing.
  EXPECT_EQ(nullptr, kq_fopen("new.bin", "wb"));
  EXPECT_FALSE(fs::exists("new.bin"));
  EXPECT_EQ(nullptr, kqgFile_functions.fn_tmpfile());

  // With all the other handles in use, the one closed here is the only one the next open can get.
  // Its fields stay readable after the close.
  kqFile* freed = open[7];
  EXPECT_EQ(0, kq_fclose(freed));
  EXPECT_EQ(0u, freed->in_use);
  kqFile* reused = kq_fopen("new.bin", "wb");
  EXPECT_EQ(freed, reused);
  // The reused handle is the same pointer as open[7], so this loop closes each handle once,
  // new.bin included.
  for (kqFile* f : open) kq_fclose(f);

  // A failed open leaves its handle free.
  EXPECT_EQ(nullptr, kq_fopen("missing.bin", "rb"));
  // AllocFileHandle finds a free handle but does not mark it. Until in_use is set, the next call
  // returns the same one.
  kqFile* first = AllocFileHandle();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0u, first->in_use);
  EXPECT_EQ(first, AllocFileHandle());
}

// A reopen that fails leaves the handle and its stream as they were; one
// that succeeds reads the new file from its start.
TEST_F(FileIO, ReopenKeepsTheHandleWhenItFails) {
  WriteFile("first.bin", "first");
  WriteFile("second.bin", "2nd");
  kqFileFunctions& f = kqgFile_functions;
  kqFile* file = kq_fopen("first.bin", "rb");
  ASSERT_NE(nullptr, file);
  EXPECT_EQ('f', f.fn_fgetc(file));
  EXPECT_EQ(nullptr, f.fn_freopen("missing.bin", "rb", file));
  EXPECT_EQ(1u, file->in_use);
  EXPECT_EQ('i', f.fn_fgetc(file));  // the same stream, where it was
  EXPECT_EQ(file, f.fn_freopen("second.bin", "rb", file));
  EXPECT_EQ(0, f.fn_ftell(file));
  // Still the 5 bytes of first.bin, although second.bin holds 3: a reopen resets the position but
  // not the size.
  EXPECT_EQ(5u, kq_FileSize(file));  // the size is kept
  char buffer[3];
  EXPECT_EQ(3u, kq_fread(file, buffer, 3));
  EXPECT_EQ(0, memcmp(buffer, "2nd", 3));
  EXPECT_EQ(0, kq_fclose(file));
  EXPECT_EQ(0u, file->in_use);

  // Reopening a file being written for writing starts it afresh.
  kqFile* out = kq_fopen("out.bin", "wb");
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(5u, f.fn_fwrite("stale", 1, 5, out));
  // "new" is shorter than "stale", so content that survived the reopen would show up as "newle".
  EXPECT_EQ(out, f.fn_freopen("out.bin", "wb", out));
  EXPECT_EQ(3u, f.fn_fwrite("new", 1, 3, out));
  EXPECT_EQ(0, kq_fclose(out));
  EXPECT_EQ("new", ReadWholeFile("out.bin"));
}

// ---- Safe line reads and obsolete slots -------------------------------------------

TEST_F(FileIO, LineReadsStopAtTheBuffer) {
  WriteFile("long.txt", std::string(100, 'q') + "\nshort\n");
  // fn_gets takes no file and reads standard input, which is therefore redirected to the test
  // file.
  ASSERT_NE(nullptr, freopen("long.txt", "r", stdin));
  char small[8];
  memset(small, '#', sizeof small);
  // Seven characters and the terminator fill the 8 bytes. The remaining 100 - 7 = 93 stay in the
  // stream for the next call.
  EXPECT_EQ(small, kqgFile_functions.fn_gets(small, sizeof small));
  EXPECT_STREQ("qqqqqqq", small);
  char line[128];
  EXPECT_EQ(line, kqgFile_functions.fn_gets(line, sizeof line));
  EXPECT_EQ(std::string(93, 'q'), line);  // the rest of the line, newline dropped
  EXPECT_EQ(line, kqgFile_functions.fn_gets(line, sizeof line));
  EXPECT_STREQ("short", line);
  EXPECT_EQ(nullptr, kqgFile_functions.fn_gets(line, 0));

  kqFile* file = kq_fopen("long.txt", "rb");
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(nullptr, kqgFile_functions.fn_fgets(line, 0, file));
  EXPECT_EQ(nullptr, kqgFile_functions.fn_fgets(line, -5, file));
  kq_fclose(file);
}

// The handler installed by FilesTest::SetUp records a failed check and returns, so each obsolete
// slot goes on to return 0 and the test can look at the message.
TEST_F(FileIO, ObsoleteSlotsAreFailedChecks) {
  WriteFile("a.bin", "1 2");
  kqFile* file = kq_fopen("a.bin", "rb");
  ASSERT_NE(nullptr, file);
  fpos_t pos;
  kqgFile_functions.fn_fgetpos(file, &pos);
  EXPECT_EQ(0, kqgFile_functions.fn_fsetpos(file, &pos));
  EXPECT_EQ(1, g_fatal.count);
  EXPECT_EQ("file error", g_fatal.caption);
  // Position 0 means that the text starts with the name of the slot.
  EXPECT_EQ(0u, g_fatal.text.find("Default_fsetpos obsolete.\n"));
  EXPECT_NE(std::string::npos, g_fatal.text.find("kq_FileIO"));
  int value = 0;
  EXPECT_EQ(0, kqgFile_functions.fn_fscanf(file, "%d", &value));
  EXPECT_EQ(2, g_fatal.count);
  EXPECT_EQ(0u, g_fatal.text.find("Default_fscanf obsolete.\n"));
  // The file starts with "1", so a scan that really ran would have changed the value.
  EXPECT_EQ(0, value);
  kq_fclose(file);
}

// ---- Progress callback -------------------------------------------------------------

struct ProgressLog {
  std::vector<float> times;
  // Number of RecordProgress calls now running; above 1 only if the callback was entered again
  // from within itself.
  int depth = 0;
  int deepest = 0;
};
// The callback receives nothing but the time, so its log has to be global; the test resets it
// before use.
ProgressLog g_progress;

// Logs the time, then opens and reads a file itself. If those calls triggered the callback, depth
// would rise to 2 and deepest would keep that value.
void RecordProgress(float time) {
  g_progress.times.push_back(time);
  g_progress.deepest = std::max(g_progress.deepest, ++g_progress.depth);
  // Opens and reads made by the callback itself do not call it again.
  kqFile* file = kq_fopen("progress.bin", "rb");
  char byte;
  if (file != NULL) {
    kq_fread(file, &byte, 1);
    kq_fclose(file);
  }
  --g_progress.depth;
}

TEST_F(FileIO, ProgressCallbackAtMostEveryTenthOfASecond) {
  WriteFile("progress.bin", "p");
  kq_InitTimer();
  kq_InitFrameTimer(0, 0.0f);
  g_progress = ProgressLog();
  kqgProgress_callback = RecordProgress;
  kqFile* file = kq_fopen("progress.bin", "rb");
  ASSERT_NE(nullptr, file);
  // In 450 ms a call every tenth of a second fits four times, at about 0.1, 0.2, 0.3 and 0.4 s,
  // hence the upper limit below. The lower limit is only one, so a slow machine still passes.
  const auto wall_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(450);
  char byte;
  while (std::chrono::steady_clock::now() < wall_end) {
    // The file holds a single byte, so each read needs the position back at the start.
    kq_fseek(file, 0, SEEK_SET);
    kq_fread(file, &byte, 1);
  }
  kq_fclose(file);
  // Cleared before the checks, since a failing ASSERT leaves the test at once and the callback
  // would stay set for later tests.
  kqgProgress_callback = NULL;
  ASSERT_GE(g_progress.times.size(), 1u);
  EXPECT_LE(g_progress.times.size(), 4u);
  // The first call has to wait for its tenth of a second too.
  EXPECT_GE(g_progress.times[0], 0.0995f);
  for (size_t i = 1; i < g_progress.times.size(); ++i)
    EXPECT_GE(g_progress.times[i] - g_progress.times[i - 1], 0.0995f);  // a millisecond clock
  EXPECT_EQ(1, g_progress.deepest);
}

// ---- Helpers -----------------------------------------------------------------------

TEST_F(FileIO, PathHelpers) {
  // The columns are the path, then the results of AppendBackslash, GetFileExtension and
  // CutFileExtension. An empty path and one ending in a backslash get no further backslash. A dot
  // in a folder name does not count, after either kind of slash. For ".cfg" the whole name is the
  // extension, yet cutting leaves it alone.
  const struct {
    const char* path;
    const char* backslashed;
    const char* extension;
    const char* cut;
  } cases[] = {
      {"", "", "", ""},
      {"name", "name\\", "", "name"},
      {"dir\\", "dir\\", "", "dir\\"},
      {"a.txt", "a.txt\\", ".txt", "a"},
      {"a.b.c", "a.b.c\\", ".c", "a.b"},
      {".cfg", ".cfg\\", ".cfg", ".cfg"},
      {"dir.x\\file", "dir.x\\file\\", "", "dir.x\\file"},
      {"dir.x/file", "dir.x/file\\", "", "dir.x/file"},
      {"C:\\data\\tex.tiff", "C:\\data\\tex.tiff\\", ".tiff", "C:\\data\\tex"},
      {"trail.", "trail.\\", ".", "trail"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    strcpy(buffer, c.path);
    AppendBackslash(buffer);
    EXPECT_STREQ(c.backslashed, buffer) << c.path;
    EXPECT_STREQ(c.extension, GetFileExtension(c.path)) << c.path;
    // Filled again because both helpers change the buffer in place.
    strcpy(buffer, c.path);
    CutFileExtension(buffer);
    EXPECT_STREQ(c.cut, buffer) << c.path;
  }
  EXPECT_STREQ("", GetFileExtension(std::string(400, 'n').c_str()));
}

TEST_F(FileIO, StreamReadersTakeLittleEndianValuesAtAnyAlignment) {
  // One filler byte, an integer, a float and a matrix of 12 floats. The filler puts the values at
  // offsets 1, 5 and 9, so none starts at a multiple of four from the array's start.
  uint8_t data[1 + 4 + 4 + 48];
  data[0] = 0xEE;
  // Lowest byte first, giving 0x92345678. The top bit is set, so the result is a negative int32_t.
  const uint8_t int_bytes[4] = {0x78, 0x56, 0x34, 0x92};
  memcpy(data + 1, int_bytes, 4);
  const float half = -0.5f;  // 0xBF000000
  const uint8_t float_bytes[4] = {0x00, 0x00, 0x00, 0xBF};
  memcpy(data + 5, float_bytes, 4);
  for (int i = 0; i < 12; ++i) {
    // Quarters are exact in binary floating point, so the values can be compared for equality.
    const float v = (float)i + 0.25f;
    memcpy(data + 9 + 4 * i, &v, 4);
  }
  // The readers take the address of this pointer and move it past what they read: 4 bytes for each
  // number, 48 for the matrix.
  const uint8_t* p = data + 1;
  EXPECT_EQ((int32_t)0x92345678, ReadStreamInt(&p));
  EXPECT_EQ(data + 5, p);
  EXPECT_EQ(half, ReadStreamFloat(&p));
  EXPECT_EQ(data + 9, p);
  kqM34 m;
  ReadStreamM34(&p, &m);
  EXPECT_EQ(data + sizeof data, p);
  // The matrix is stored row by row: for i = 7 the value 7.25 must be in row 2, column 1.
  for (int i = 0; i < 12; ++i) EXPECT_EQ((float)i + 0.25f, m.row[i / 3].v[i % 3]);
}

}  // namespace

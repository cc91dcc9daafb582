// Platform functions of the failed-check path and of debugger output.
// Win32 versions in kq_DebugPlatform_Win32.cpp, host stand-ins in
// kq_DebugPlatform_Host.cpp.
#ifndef KQ_DEBUGPLATFORM_H
#define KQ_DEBUGPLATFORM_H

// The fatal exit: shows the text under the caption (Win32: a message box
// with no owner and an OK button; host: a line on stderr) and ends the
// process with a non-zero exit code. Does not return. The display layer
// brings the screen back to the desktop and destroys the engine window
// before the box.
void PDFatalError(const char* caption, const char* text);

// Writes the text to the debugger output, then breaks into the debugger.
void PDDebugBreak(const char* text);

// Writes the text to the debugger output (OutputDebugStringA; host: stderr).
void PDDebugOutput(const char* text);

#endif

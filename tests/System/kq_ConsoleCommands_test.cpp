// The console's built-in commands, by their exact output.
#include "kq_ConsoleLocal.h"

#include <gtest/gtest.h>

#include "kq_ConsoleTranscript.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kq_Directory.h"
#include "kq_Display.h"
#include "kq_Evaluate.h"
#include "kq_FileIO.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_TestSupport.h"
#include "kq_Timer.h"
#include "kq_Viewport.h"

namespace {

// Brings up the memory, file, evaluator, console and viewport systems for each test and lets the
// test compare printed text piece by piece. Commands go in through Run, which prints no echo of
// the line, or through Type, which does.
class ConsoleCommands : public ::testing::Test, public ConsoleTranscript {
protected:
  using ConsoleTranscript::Run;  // not the test framework's own Run
  // Memory comes up first and goes down last, since the other systems are set up and shut down in
  // between.
  void SetUp() override {
    MemInit(nullptr);
    kq_InitFileFunctions();
    kq_Eval_Init(nullptr);
    kq_Console_Init();
    kq_Viewport_InitList();
    // The colour numbers reappear in the expected texts: 1 marks errors as "@C(1)" and 2 marks
    // echoed lines and command names as "@C(2)". The width stays 0, which forces the help listing
    // into one column.
    kqConsoleLayout layout = {};
    layout.visible_lines = 20;
    layout.error_colour = 1;
    layout.command_colour = 2;
    kq_Console_SetLayout(&layout);
  }
  // Viewports go before the world and camera they were created with. The loop ends because
  // destroying the head of the list moves kqgViewports on to the next one.
  void TearDown() override {
    while (kqgViewports) kq_Viewport_Destroy(kqgViewports);
    if (world_) kq_Lump_DestroyTree(world_);
    if (camera_) kq_Lump_Destroy(camera_);
    kq_Console_Shutdown();
    MemShutdown();
  }

  // Feeds the keys one at a time, so a line break in the string runs the line typed so far, as it
  // would at the keyboard.
  static void Type(const std::string& keys) {
    for (char c : keys) kq_Console_KeyInput(c);
  }
  // Binary mode keeps "\r\n" and "\n" exactly as given, which the script tests depend on. A failed
  // ASSERT leaves this helper only, and the calling test carries on.
  static void WriteFile(const char* name, const std::string& text) {
    FILE* f = fopen(name, "wb");
    ASSERT_NE(nullptr, f) << name;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  // Viewport 0 sees a world of three lumps through a camera; viewport 1 has
  // neither.
  void MakeViewports() {
    // The lumps form a chain, World to A to B, so a command that marks the whole tree has to go
    // down two levels to reach B.
    world_ = kq_Lump_Create(0, "World");
    kqLump* a = kq_Lump_Create(0, "A");
    kqLump* b = kq_Lump_Create(0, "B");
    kq_Lump_Attach(world_, a);
    kq_Lump_Attach(a, b);
    camera_ = kq_Lump_CreateCamera(nullptr, 30.0f);
    kq_Viewport_Create(0, camera_, world_, 0, 0, 640, 480);
    kq_Viewport_Create(1, nullptr, nullptr, 0, 0, 640, 480);
  }

  ScratchFolder scratch_;  // scripts, pipes and listed folders are written here
  // Both stay null in tests that don't call MakeViewports, and TearDown checks for that.
  kqLump* world_ = nullptr;
  kqLump* camera_ = nullptr;
};

const char kRule[] = "============================\n";

TEST_F(ConsoleCommands, ControlAndHelp) {
  EXPECT_EQ("@C(1)Supply one command as an argument", Run("help a b"));
  EXPECT_EQ("", Run("help kq_FogColour"));  // an engine row, debug mode off
  EXPECT_EQ("", Run("help nothing"));
  EXPECT_EQ(std::string(kRule) + "@C(2)BUILD\nDisplay current build number\n\n" + kRule,
            Run("help build"));

  EXPECT_EQ(std::string(kRule) + "DEBUG COMMANDS AVAILABLE\n" + kRule, Run("debug"));
  const std::string fog = std::string(kRule) +
                          "@C(2)kq_FogColour <r> <g> <b> {<a>}\nkq_FogColour <rgba as hex>\n\n" +
                          kRule;
  // The lookup ignores case, but the heading shows the name as it was registered.
  EXPECT_EQ(fog + fog, Run("help KQ_FOGCOLOUR"));  // registered twice, shown twice

  kqgConsole.shown = 1;
  // An open pipe shows that "close" does two things: it hides the console and also ends the
  // recording. The pipe leaves a file behind, removed below.
  ASSERT_EQ(1, ConsolePipeOpen("closed"));
  Run("close");
  EXPECT_EQ(0, kqgConsole.shown);
  EXPECT_EQ(nullptr, kqgConsole.pipe_file);
  remove("CLOSED.CFG");
}

TEST_F(ConsoleCommands, HelpListsSortedNamesOneColumnWhenNoneFits) {
  // A console narrower than one column of 17 advances: one name per line.
  const std::string text = Run("help");
  ASSERT_EQ(0u, text.find(kRule));
  EXPECT_NE(std::string::npos, text.find("@C(2)Build\n@C(2)Close\n@C(2)Exec\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("kq_Video"));      // engine rows need debug mode
  EXPECT_EQ(std::string::npos, text.find("@C(2)Debug\n"));  // a hidden row
  // The last rule in the text must also be the end of it, so nothing is printed after the closing
  // rule.
  EXPECT_EQ(text.size() - strlen(kRule), text.rfind(kRule));
}

TEST_F(ConsoleCommands, ExecRunsScriptsAsTyped) {
  WriteFile("AUTOEXEC.CFG", "x=3\r\ny=x*2\r\nleft");
  EXPECT_EQ("@C(1)Supply one filename argument only.\n", Run("exec"));
  EXPECT_EQ("@C(1)file 'MISSING.CFG' does not exist.\n", Run("exec missing"));

  // CRLF lines: each runs once and the line feed runs an empty line, which
  // only echoes; the last line without a break stays in the edit line.
  EXPECT_EQ("Executing 'AUTOEXEC.CFG'\n@C(2)x=3\n=3\n@C(2)\n@C(2)y=x*2\n=6\n@C(2)\n",
            Run("exec autoexec.txt"));
  // history[0] is the line being edited, so the unfinished last line of the script can be found
  // there.
  EXPECT_STREQ("left", kqgConsole.history[0]);

  WriteFile("A.CFG", "y=7\n");
  // The name is cut at its first dot before ".CFG" is added, so "a.b.c" becomes A.CFG.
  EXPECT_EQ("Executing 'A.CFG'\n@C(2)y=7\n=7\n", Run("exec a.b.c"));

  // Found whatever the case the file system keeps, and a folder part is
  // kept when ".CFG" is added.
  WriteFile("lower.CFG", "1+1\n");
  EXPECT_EQ("Executing 'LOWER.CFG'\n@C(2)1+1\n=2\n", Run("exec lower"));
  WriteFile("DOT.CFG", "2+2\n");
  // The dot that belongs to the folder part must not count as the start of an extension, or the
  // name would be cut to nothing.
  EXPECT_EQ("Executing './DOT.CFG'\n@C(2)2+2\n=4\n", Run("exec ./dot"));

  // An empty script runs and prints nothing.
  WriteFile("EMPTY.CFG", "");
  EXPECT_EQ("", Run("exec empty"));
  for (const char* f : {"AUTOEXEC.CFG", "A.CFG", "lower.CFG", "DOT.CFG", "EMPTY.CFG"}) remove(f);
}

// The search resumes one character after each hit, not after the whole piece, so overlapping
// matches count separately: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

// A script that is running is not run again, so scripts that run themselves
// or each other run once each (a script running another twice would
// otherwise run exponentially often); a chain of distinct scripts stops at
// the depth limit.
TEST_F(ConsoleCommands, ExecNestingIsBounded) {
  std::string chain;
  // The loop runs up to and including the limit, so the script that gets refused does exist and
  // the refusal comes from the depth, not from a missing file.
  for (int i = 0; i <= KQ_CONSOLE_MAX_EXEC_DEPTH; i++)
    WriteFile(("C" + std::to_string(i) + ".CFG").c_str(), "exec c" + std::to_string(i + 1) + "\n");
  WriteFile("SELF.CFG", "exec self\n");
  WriteFile("TWICE.CFG", "exec twice\nexec twice\n");
  WriteFile("PING.CFG", "exec pong\nexec pong\n");
  // The second line spells the name differently, and it must still be recognised as the script
  // that is already running.
  WriteFile("PONG.CFG", "exec ping\nexec Ping\n");
  struct Case {
    const char* line;
    const char* script;  // its runs counted
    size_t runs;
    const char* refused;  // the script named by the refusal
    size_t refusals;
  };
  // For "exec ping", PING runs PONG twice, one after the other, and each PONG asks for PING twice
  // while PING is still running: 2 runs and 2 * 2 = 4 refusals. For "exec c0", C0 to C15 are 16
  // nested scripts, so C16 is refused.
  const Case cases[] = {
      {"exec self", "SELF.CFG", 1, "SELF.CFG", 1},
      {"exec twice", "TWICE.CFG", 1, "TWICE.CFG", 2},
      {"exec ping", "PONG.CFG", 2, "PING.CFG", 4},
      {"exec c0", "C15.CFG", 1, "C16.CFG", 1},
  };
  for (const Case& c : cases) {
    const std::string text = Run(c.line);
    EXPECT_EQ(c.runs, Count(text, std::string("Executing '") + c.script + "'")) << c.line;
    EXPECT_EQ(c.refusals, Count(text, std::string("@C(1)Scripts nested too deeply: '") + c.refused +
                                          "' not run.\n"))
        << c.line;
  }
  // The mark that a script is running has to be cleared when it ends, or this second start would
  // be refused.
  EXPECT_EQ(1u, Count(Run("exec ping"), "Executing 'PING.CFG'")) << "runs again once ended";
}

TEST_F(ConsoleCommands, PipeRecordsAndExecReplays) {
  EXPECT_EQ("@C(1)I wasn't piping.\n", Run("pipe"));
  EXPECT_EQ("@C(1)Supply nothing, or one command as a filename.\n", Run("pipe a b"));

  // Type doesn't drop earlier output as Run does, so the text printed so far is discarded here.
  Output();
  Type("pipe log\n");
  EXPECT_EQ("@C(2)pipe log\nSubsequent commands piping to 'LOG.CFG'.\n", Output());
  Type("a=1\n");
  Type("b=a+1\n");
  Type("pipe\n");
  EXPECT_EQ("@C(2)a=1\n=1\n@C(2)b=a+1\n=2\n@C(2)pipe\nPiping to 'LOG.CFG' complete.\n", Output());
  // The two "pipe" lines are missing from the file. Had the closing one been recorded, replaying
  // the file would run it as well.
  EXPECT_EQ("a=1\nb=a+1\n", ReadWholeFile("LOG.CFG"));

  // The script's lines are echoed like typed ones, so the replay prints the same text as the
  // original entry did.
  EXPECT_EQ("Executing 'LOG.CFG'\n@C(2)a=1\n=1\n@C(2)b=a+1\n=2\n", Run("exec log"));

  // A second pipe while one is open closes the first.
  Run("pipe one");
  EXPECT_EQ("Piping to 'ONE.CFG' complete.\nSubsequent commands piping to 'TWO.CFG'.\n",
            Run("pipe two"));
  // The second pipe is still open at this point and is closed before its file is removed.
  Run("pipe");
  for (const char* f : {"LOG.CFG", "ONE.CFG", "TWO.CFG"}) remove(f);
}

TEST_F(ConsoleCommands, ListShowsAFile) {
  WriteFile("NOTES.TXT", "line 1\nline 2\n");
  EXPECT_EQ("@C(1)Supply one filename argument only.\n", Run("list"));
  EXPECT_EQ("@C(1)file 'NONE.TXT' does not exist.\n", Run("list none.txt"));
  // The file's text stands between the two rules as it is, without colour codes.
  EXPECT_EQ(std::string(kRule) + "line 1\nline 2\n" + kRule, Run("list notes.txt"));
  remove("NOTES.TXT");
}

TEST_F(ConsoleCommands, Information) {
  EXPECT_EQ("@C(1)No arguments please.\n", Run("build 1"));
  // The text changes with the build, so the test checks only that there is some and that it ends
  // in a line break.
  const std::string build = Run("build");
  EXPECT_FALSE(build.empty());
  EXPECT_EQ('\n', build.back());

  const std::string version = Run("version");
  EXPECT_EQ(0u, version.find("Last full rebuild date "));
  EXPECT_NE(std::string::npos,
            version.find("\nmaterial version 5.0\nmodel version 6.0\nlump version 4.0\n"));

  kqgConsole.debug_mode = 1;
  // The display state is a global shared with other tests. It is copied whole and put back as soon
  // as the command has run, before its output is checked.
  const kqDisplayState saved = kqgDisplay_state;
  kqgDisplay_state.fb_width = 1024;
  kqgDisplay_state.fb_height = 512;
  kqgDisplay_state.fb_image_format = KQ_DISPLAY_IMAGE_888;
  const std::string video = Run("kq_video");
  kqgDisplay_state = saved;
  // The hardware and driver lines hold just a tab here. The check stops at "Window format:" and
  // leaves the wording after it open.
  EXPECT_EQ(0u, video.find("============VIDEO============\nVIDEO HARDWARE:\n\t\nDRIVER:\n\t\n\n"
                           "Window Size:1024x512x\nWindow format:"));
  EXPECT_EQ(video.size() - strlen(kRule), video.rfind(kRule));
}

TEST_F(ConsoleCommands, DirListsAFolderAndKeepsTheCurrentFolder) {
  PDMakeDirectory("listed");
  WriteFile("listed/only.txt", "x");
  char before[KQ_MAX_PATH], after[KQ_MAX_PATH];
  // Taken before and after the command, because a listing that moved into the folder and did not
  // return would break relative file names in later commands.
  ASSERT_EQ(0, PDGetCurrentDirectory(before, sizeof(before)));
  kqgConsole.debug_mode = 1;

  EXPECT_EQ(std::string(kRule) + "only.txt\n" + kRule, Run("kq_dir listed"));
  ASSERT_EQ(0, PDGetCurrentDirectory(after, sizeof(after)));
  EXPECT_STREQ(before, after);
  // A backslash separates the folder from the pattern. With a folder name alone, as above, the
  // folder's contents are listed.
  EXPECT_EQ(std::string(kRule) + "only.txt\n" + kRule, Run("kq_dir listed\\*.txt"));
  // No match is not an error: the two rules are printed with nothing between them.
  EXPECT_EQ(std::string(kRule) + kRule, Run("kq_dir nothing*.none"));

  // The file goes first, as rmdir removes only an empty folder.
  remove("listed/only.txt");
  rmdir("listed");
}

TEST_F(ConsoleCommands, ViewportSetters) {
  MakeViewports();
  kqgConsole.debug_mode = 1;
  kqViewport* v0 = kq_Viewport_GetByIndex(0);
  kqViewport* v1 = kq_Viewport_GetByIndex(1);
  struct Case {
    const char* line;
    const char* printed;
  };
  // The rows run in order and their effects add up. One argument sets all viewports; two give an
  // index and a value. Values are limited first, so a YON of 50000 becomes 10000 and a HITHER of 0
  // becomes 0.01. Arguments are evaluated, so 2*100 gives 200.
  const Case cases[] = {
      {"kq_SetYON 0 50000", "Setting viewport 0 YON to:10000.000\n"},
      {"kq_SetHither 0 0", "Setting viewport 0 HITHER to:0.010\n"},
      {"kq_SetFOV 5 30", "@C(1)viewport Too Big\n"},
      {"kq_SetFOV 0 45", "Setting viewport 0 fov to:45.000\n"},
      {"kq_SetFOV 1 45", "@C(1)viewport 1 has no camera\n"},
      {"kq_SetFOV -1 45", "@C(1)viewport Too Big\n"},
      {"kq_SetFOV 60", "Setting all viewport fov's to:60.000\n"},
      {"kq_SetYON 1 2*100", "Setting viewport 1 YON to:200.000\n"},
      {"kq_SetHither 7", "Setting all viewport HITHER's to:7.000\n"},
      {"kq_SetFOV 1+", "@C(1)error:@C(1)Bad Syntax\n>"},
      {"kq_SetYON 1 2 3", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, Run(c.line)) << c.line;
  // Viewport 0 keeps the limited 10000 because no later row sets YON for all viewports, and
  // viewport 1 keeps 200 because the last row, with three arguments, changes nothing.
  EXPECT_FLOAT_EQ(10000.0f, v0->far_plane);
  EXPECT_FLOAT_EQ(200.0f, v1->far_plane);
  EXPECT_FLOAT_EQ(7.0f, v0->near_plane);
  EXPECT_FLOAT_EQ(7.0f, v1->near_plane);
  EXPECT_FLOAT_EQ(60.0f, kq_Viewport_GetFOV(v0));
}

TEST_F(ConsoleCommands, AmbientAndFog) {
  kqgConsole.debug_mode = 1;
  EXPECT_EQ("@C(1)There is no viewport.\n", Run("kq_FogColour"));
  EXPECT_EQ("@C(1)There is no viewport.\n", Run("kq_FogColour 1 2 3"));
  MakeViewports();
  kqViewport* v0 = kq_Viewport_GetByIndex(0);
  kqViewport* v1 = kq_Viewport_GetByIndex(1);

  // Brightness is limited to 0 to 255 and copied to red, green and blue, with alpha set to full:
  // 300 gives 255 and -5 gives 0.
  Run("kq_SetAmbient 0 300");
  EXPECT_EQ(0xFFFFFFFFu, v0->ambient_colour);
  Run("kq_SetAmbient 0 -5");
  EXPECT_EQ(0xFF000000u, v0->ambient_colour);
  // The channels are packed as alpha, red, green, blue, so 16, 32, 48 become 0x10, 0x20, 0x30
  // below an alpha of 0xFF.
  Run("kq_SetAmbient 1 16 32 48");
  EXPECT_EQ(0xFF102030u, v1->ambient_colour);
  const std::string usage =
      "USAGE1: kq_SetAmbient <ViewPort> <X> where X is brightness (0 to 255, R=X, G=X, B=X)\n"
      "USAGE2: kq_SetAmbient <ViewPort> <R> <G> <B>  (0 to 255)\n"
      "USAGE3: kq_SetAmbient <ViewPort> (Display current settings for viewport)\n";
  EXPECT_EQ("ambient for viewport 1 : 16, 32, 48\n" + usage, Run("kq_SetAmbient 1"));
  // A viewport with two colour values fits none of the three forms, so the usage is printed. An
  // index without a viewport, on the next line, prints nothing.
  EXPECT_EQ(usage, Run("kq_SetAmbient 1 2 3"));
  EXPECT_EQ("", Run("kq_SetAmbient 9 1"));

  // Three numbers leave alpha out, so the 0x7F set here has to come through the command unchanged.
  v0->fog_colour = 0x7F000000u;
  Run("kq_FogColour 255 0 0");
  EXPECT_EQ(0x7FFF0000u, v0->fog_colour);
  EXPECT_EQ(0x7FFF0000u, v1->fog_colour);
  Run("kq_FogColour 1 2 3 4");
  EXPECT_EQ("alpha 4\nred 1\ngreen 2\nblue 3\n", Run("kq_FogColour"));
  // A single argument is read as hex digits in the order alpha, red, green, blue, unlike the
  // four-number form, which takes alpha last.
  Run("kq_FogColour 80A0B0C0");
  EXPECT_EQ(0x80A0B0C0u, v1->fog_colour);
  // 256 shifted into the green place is 0x10000, the lowest bit of red. The alpha of 0x80 is left
  // from the line before.
  Run("kq_FogColour 0 256 0");  // unclamped: spills into red
  EXPECT_EQ(0x80010000u, v0->fog_colour);
  EXPECT_EQ("Incorrect parameters\n", Run("kq_FogColour 1 2"));
  EXPECT_EQ("Incorrect parameters\n", Run("kq_FogColour 1 2 3 4 5"));
}

TEST_F(ConsoleCommands, ModelDebugMarksTheWorldTree) {
  MakeViewports();
  kqgConsole.debug_mode = 1;
  EXPECT_EQ(
      "@C(1)Invalid usage, modeldebug "
      "[fnorms][vnorms][centres][boxes][ticks][all][none][shadshape]",
      Run("kq_ModelDebug"));
  struct Case {
    const char* line;
    uint16_t bits;
  };
  // Each command starts from no flags and takes its words from left to right, so "none" wipes what
  // came before it but not what follows. "all" is the union of the other rows: 0x6, 0x801 and 0x18
  // make 0x81F.
  const Case cases[] = {
      {"kq_ModelDebug none boxes", 0x6},     {"kq_ModelDebug boxes none", 0},
      {"kq_ModelDebug all", 0x81F},          {"kq_ModelDebug centers ticks", 0x801},
      {"kq_ModelDebug FNORMS vnorms", 0x18}, {"kq_ModelDebug shadshape", 0},
  };
  for (const Case& c : cases) {
    Run(c.line);
    for (kqLump* l = world_; l; l = kq_Lump_NextInTree(l, world_))
      EXPECT_EQ(c.bits, l->debug_display_flags) << c.line;
  }
  // The camera is not attached to the world, so the walk over the tree must not reach it.
  EXPECT_EQ(0, camera_->debug_display_flags);
}

TEST_F(ConsoleCommands, Switches) {
  kqgConsole.debug_mode = 1;
  struct Case {
    const char* line;
    // Points at the global the command writes. It is read after each line, so a refused line can
    // be shown to leave the value as it was.
    uint32_t* value;
    uint32_t expected;
    const char* printed;
  };
  // The order matters, since rows with missing or wrong arguments expect the value set by the row
  // before. kq_DeactivateWindow stores the opposite of its argument: 0 means keep running in the
  // background, so the global becomes 1.
  const Case cases[] = {
      {"kq_Wireframe on", &kqgRender_wireframe, 1, ""},
      {"kq_Wireframe OFF", &kqgRender_wireframe, 0, ""},
      {"kq_DrawPoint On", &kqgRender_points, 1, ""},
      {"kq_DrawPoint", &kqgRender_points, 1, "@C(1)Invalid usage, DRAWPOINT < on / off >\n"},
      {"kq_NoTriStrip on", &kqgRender_no_tri_strips, 1, ""},
      {"kq_NoTriStrip yes", &kqgRender_no_tri_strips, 1,
       "@C(1)Invalid usage,NOTRISTRIP < on / off >\nIf on tri strips in models are not rendered."},
      {"kq_NoTriList on", &kqgRender_no_tri_lists, 1, ""},
      {"kq_NoTriList on off", &kqgRender_no_tri_lists, 1,
       "@C(1)Invalid usage,NOTRILIST < on / off >\nIf on tri lists in models are not rendered."},
      {"kq_NoAlpha on", &kqgRender_no_alpha, 1, ""},
      {"kq_NoAlpha 1", &kqgRender_no_alpha, 1, "@C(1)Invalid usage,DRAWNOALPHA < on / off >\n"},
      {"kq_Multitexture off", &kqgMultitexture_level, 0, "Single pass multitexture off\n"},
      {"kq_Multitexture 2", &kqgMultitexture_level, 2, "Single pass multitexture Level 2\n"},
      {"kq_Multitexture", &kqgMultitexture_level, 2, "Single pass multitexture Level 2\n"},
      {"kq_Multitexture on", &kqgMultitexture_level, 1, "Single pass multitexture Level 1\n"},
      {"kq_Multitexture 3", &kqgMultitexture_level, 3, "Single pass multitexture Level 3\n"},
      {"kq_DeactivateWindow 0", &kqgKeep_active_in_background, 1, ""},
      {"kq_DeactivateWindow", &kqgKeep_active_in_background, 1, "Deactivate Window = 0\n"},
      {"kq_DeactivateWindow 1", &kqgKeep_active_in_background, 0, ""},
      {"kq_DeactivateWindow", &kqgKeep_active_in_background, 0, "Deactivate Window = 1\n"},
      {"kq_DeactivateWindow 1 2", &kqgKeep_active_in_background, 0, "@C(1)Incorrect Parameters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.printed, Run(c.line)) << c.line;
    EXPECT_EQ(c.expected, *c.value) << c.line;
  }
  // The rows leave several of these switches on, so they are turned off again for the tests that
  // follow.
  for (uint32_t* s : {&kqgRender_wireframe, &kqgRender_points, &kqgRender_no_tri_strips,
                      &kqgRender_no_tri_lists, &kqgRender_no_alpha})
    *s = 0;
}

TEST_F(ConsoleCommands, FrameRateAndDiagnostics) {
  kqgConsole.debug_mode = 1;
  struct Case {
    const char* line;
    int mode;
    float value;
    const char* printed;
  };
  // A negative rate selects v-sync, 0 removes the clamp and a positive rate is kept as the clamp
  // value. The last row has no argument and must leave mode 2 and the rate of 60 in place.
  const Case cases[] = {
      {"kq_ClampFPS -1", 3, 0.0f, "FPS Clamped to v-sync\n"},
      {"kq_ClampFPS 0", 1, 0.0f, "FPS Clamp removed\n"},
      {"kq_ClampFPS 60", 2, 60.0f, "FPS Clamped to 60\n"},
      {"kq_ClampFPS", 2, 60.0f, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.printed, Run(c.line)) << c.line;
    EXPECT_EQ(c.mode, kqgFrame_timer.clamp_mode) << c.line;
    EXPECT_FLOAT_EQ(c.value, kqgFrame_timer.clamp_value) << c.line;
  }
  EXPECT_EQ("FPS Monitor Activated\n", Run("kq_ShowFPS"));
  EXPECT_EQ(1, kqgFrame_timer.frame_rate_display);
  EXPECT_EQ("FPS Monitor Deactivated\n", Run("kq_HideFPS"));
  EXPECT_EQ(0, kqgFrame_timer.frame_rate_display);
  EXPECT_EQ("Action replay & timing diagnostics activated\n", Run("kq_ShowAR"));
  EXPECT_EQ("Action replay & timing diagnostics deactivated\n", Run("kq_HideAR"));
  EXPECT_EQ("@C(1)No arguments please !\n", Run("kq_MungeFiles now"));
}

}  // namespace

// The zip pre-load file system over fixtures made here: stored and deflated
// entries, a data-descriptor entry, and archives damaged on purpose.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kq_FilesTestSupport.h"
#include "kq_ZipTestLoader.h"
#include "kq_ZipWriter.h"

namespace {

// Builds text that repeats, so it deflates well, yet differs from line to line, so misplaced bytes
// show. A line is 22 or 23 bytes and the numbers start again after 97 lines, or 2221 bytes, so
// both 3000 and 20000 bytes go round more than once. The loop overshoots by part of a line and the
// resize trims it to the exact size.
std::string Pattern(size_t size) {
  std::string s;
  for (size_t i = 0; s.size() < size; ++i)
    s += "line " + std::to_string(i % 97) + " of the texture\n";
  s.resize(size);
  return s;
}

const std::string kReadme = "stored text";
const std::string kTexture = Pattern(20000);
const std::string kDescribed = Pattern(3000);

// The order matters, since the tests below refer to entries by index: 1 is the deflated texture
// that gets damaged, 2 is desc.bin, 4 is ten.bin, and 5 is the first index out of range. The last
// field asks for a data descriptor, here on one deflated and one stored entry.
std::vector<ZipEntry> GoodEntries() {
  return {
      {"readme.txt", kReadme, 0, false},  {"Sub\\Tex.dat", kTexture, 8, false},
      {"desc.bin", kDescribed, 8, true},  {"empty.bin", "", 8, false},
      {"ten.bin", "0123456789", 0, true},
  };
}

// Reads a whole file through the installed file functions. The two markers keep a failed open and
// a short read apart from an empty file, which gives "" and so can be compared like other
// contents.
std::string ReadAllOf(const char* name) {
  kqFile* file = kq_fopen(name, "rb");
  if (file == NULL) return "<none>";
  std::string data(kq_FileSize(file), '\0');
  // An empty file skips the read; got is then 0, which equals the size, so the result is "" and
  // not "<short>".
  const uint32_t got = data.empty() ? 0 : kq_fread(file, &data[0], (uint32_t)data.size());
  kq_fclose(file);
  return got == data.size() ? data : "<short>";
}

// The allocator's count of bytes in use. Tests take it before and after a step, and an equal count
// means that the step gave back what it took.
uint32_t LiveBytes() {
  kqMemStats stats;
  MemGetStats(&stats);
  return stats.live_bytes;
}

// The archive held in memory, or written to "pack.zip" and read from there.
enum Source { FROM_MEMORY, FROM_FILE };

// Each TEST_P below runs once per Source, so a record that points into memory and one that reads
// from its file must give the same results. Where they may differ, the test asks GetParam().
class ZipPreLoad : public FilesTest, public ::testing::WithParamInterface<Source> {
protected:
  // Adds the archive for base path "Data\" and lays the zip slots over the
  // defaults; the add's result.
  int Add(const std::vector<uint8_t>& bytes) {
    // A record made from memory keeps pointers into these bytes, so the copy has to outlive it. A
    // test that adds several archives calls ZipTest_Shutdown before the next Add replaces the
    // image.
    image_ = bytes;
    int result;
    if (GetParam() == FROM_MEMORY) {
      result = ZipTest_AddArchiveData(image_.data(), (uint32_t)image_.size(), "Data\\");
    } else {
      WriteFile("pack.zip", std::string(image_.begin(), image_.end()));
      result = ZipTest_AddArchive("pack.zip", "Data\\");
    }
    // Runs even when the add was refused, so a test of a bad archive also ends up with the zip
    // table in place and has to shut down before its next round. When already installed it does
    // nothing.
    ZipTest_Install();
    return result;
  }
  std::string ReadAll(const char* name) { return ::ReadAllOf(name); }
  std::vector<uint8_t> image_;
};

// ---- Serving entries -------------------------------------------------------------

TEST_P(ZipPreLoad, EntriesOpenByNameAndReadLikeFiles) {
  ASSERT_EQ(0, Add(WriteZip(GoodEntries()).bytes));
  const struct {
    const char* name;
    const std::string* data;
  } cases[] = {
      {"Data\\readme.txt", &kReadme},
      {"DATA/sub/TEX.dat", &kTexture},  // other letter case and '/' in the rest of the name
      {"data\\desc.bin", &kDescribed},  // sizes from the central directory
      {"Data\\ten.bin", NULL}};
  // The size is checked before the read and the position after it, so a wrong size taken from the
  // entry shows apart from wrong data. A NULL data pointer in the table stands for the digits of
  // ten.bin.
  for (const auto& c : cases) {
    kqFile* file = kq_fopen(c.name, "rb");
    ASSERT_NE(nullptr, file) << c.name;
    EXPECT_EQ((uint32_t)KQ_FILE_MEMORY, file->flags);
    const std::string expected = c.data ? *c.data : "0123456789";
    EXPECT_EQ(expected.size(), kq_FileSize(file));
    std::string data(expected.size(), '\0');
    EXPECT_EQ(expected.size(), kq_fread(file, &data[0], (uint32_t)data.size())) << c.name;
    EXPECT_EQ(expected, data) << c.name;
    EXPECT_EQ((long)expected.size(), kqgFile_functions.fn_ftell(file));
    EXPECT_EQ(0, kq_fclose(file));
  }
  EXPECT_EQ("", ReadAll("Data\\empty.bin"));
}

TEST_P(ZipPreLoad, MemoryFileSeekAndReadRules) {
  ASSERT_EQ(0, Add(WriteZip(GoodEntries()).bytes));
  kqFile* file = kq_fopen("Data\\ten.bin", "rb");
  ASSERT_NE(nullptr, file);
  kqFileFunctions& f = kqgFile_functions;
  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(2u, f.fn_fread(buffer, 4, 3, file));  // 10 bytes copied, 2 whole elements
  // The two '#' at offsets 10 and 11 show that the copy stopped at the 10 bytes there were,
  // although 12 were asked for.
  EXPECT_EQ(0, memcmp(buffer, "0123456789##", 12));
  EXPECT_EQ(10, f.fn_ftell(file));
  EXPECT_EQ(0u, f.fn_fread(buffer, 4, 3, file));
  EXPECT_EQ(0u, kq_fread(file, buffer, 1));

  // Four back from the end of 10 bytes is position 6, which leaves "6789" for a read that asks for
  // 16. From 10 again, three back gives 7 and "789".
  EXPECT_EQ(0, kq_fseek(file, -4, SEEK_END));
  EXPECT_EQ(6, f.fn_ftell(file));
  EXPECT_EQ(4u, f.fn_fread(buffer, 1, 16, file));
  EXPECT_EQ(0, memcmp(buffer, "6789", 4));
  EXPECT_EQ(0, kq_fseek(file, -3, SEEK_CUR));
  EXPECT_EQ(3u, kq_fread(file, buffer, 3));
  EXPECT_EQ(0, memcmp(buffer, "789", 3));
  kq_fseek(file, 2, 9);  // unknown origin: position kept
  EXPECT_EQ(10, f.fn_ftell(file));

  // Past either end nothing is read and the buffer is left alone.
  const long outside[] = {11, 1000000, -1, -5000};
  // The seek itself succeeds for a position outside the file; it is the read that must notice. The
  // end, 10, is an ordinary position, so 11 is the first one past it, and the negative values test
  // the other side.
  for (long at : outside) {
    EXPECT_EQ(0, kq_fseek(file, at, SEEK_SET));
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(0u, f.fn_fread(buffer, 1, 4, file)) << at;
    EXPECT_EQ('#', buffer[0]);
  }
  kq_fseek(file, 0, SEEK_SET);
  // Tried at position 0, where bytes are available, so the 0 comes from the element size and not
  // from the end of the file.
  EXPECT_EQ(0u, f.fn_fread(buffer, 0, 4, file));
  EXPECT_EQ(0, kq_fclose(file));
}

TEST_P(ZipPreLoad, OtherFilesStillComeFromDisk) {
  ASSERT_EQ(0, Add(WriteZip(GoodEntries()).bytes));
  WriteFile("plain.txt", "from disk");
  // This directory has the same name as the archive's base path, so extra.txt passes the prefix
  // test, matches no entry and must then be looked for on disk.
  fs::create_directories("Data");
  WriteFile("Data/extra.txt", "beside the archive");
  EXPECT_EQ("from disk", ReadAll("plain.txt"));
  EXPECT_EQ("beside the archive", ReadAll("Data\\extra.txt"));
  kqFile* file = kq_fopen("plain.txt", "rb");
  ASSERT_NE(nullptr, file);
  // Flags of 0 mark a plain file, where an archive entry has KQ_FILE_MEMORY. The seek and tell
  // below go through slots the zip table replaced, which must pass plain files on.
  EXPECT_EQ(0u, file->flags);
  EXPECT_EQ(0, kq_fseek(file, 5, SEEK_SET));
  EXPECT_EQ(5, kqgFile_functions.fn_ftell(file));
  kq_fclose(file);

  // Writing a name inside the archive makes a plain file.
  fs::create_directories("Data");
  kqFile* out = kq_fopen("Data\\readme.txt", "wb");
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(0u, out->flags);
  kq_fprintf(out, "new");
  kq_fclose(out);
  EXPECT_EQ("new", ReadWholeFile("Data/readme.txt"));
  EXPECT_EQ(kReadme, ReadAll("Data\\readme.txt"));  // reads still come from the archive
}

// The order of the entries decides the results: "first.txt.bak" stands before "first.txt", and a
// look-up compares only as many characters as were asked for. Asking for "first.txt" therefore
// gives index 1, although entry 2 has exactly that name. "Dat" is shorter than the base path and
// so cannot match.
TEST_P(ZipPreLoad, NameLookUp) {
  std::vector<ZipEntry> entries = {{"ab", "short", 0},
                                   {"first.txt.bak", "bak", 0},
                                   {"first.txt", "txt", 0},
                                   {"Sub/fwd.txt", "forward", 0}};
  ASSERT_EQ(0, Add(WriteZip(entries).bytes));
  kqPreloadedArchive* archive = NULL;
  int index = -1;
  const struct {
    const char* name;
    int index;  // -1: not found
  } cases[] = {
      {"Data\\ab", 0},        {"Data\\abc", -1},  // longer than the stored name
      {"Data\\first.txt", 1},  // compared over the asked length: the first entry it begins
      {"Data\\FIRST", 1},     {"data/sub\\FWD.TXT", 3},  // stored names with '/' match too
      {"Other\\ab", -1},      {"Dat", -1},
  };
  for (const auto& c : cases) {
    // Reset for each case, so an index left by the case before cannot pass for this one.
    index = -1;
    EXPECT_EQ(c.index >= 0 ? 1 : 0, FindPreloadedFile(c.name, &archive, &index)) << c.name;
    if (c.index >= 0) {
      EXPECT_EQ(c.index, index) << c.name;
      EXPECT_EQ(kqgPreloaded_archives, archive);
    }
  }
}

// ---- Damaged archives --------------------------------------------------------------

struct Damage {
  const char* what;
  // Edits the finished image in place, finding headers by the offsets the writer recorded.
  std::function<void(ZipImage&)> apply;
  int unpack_result;  // of InflatePreloadedFile for entry 1 (the deflated texture)
};

// Every case damages entry 1 only, so the others can be used to show that the archive still works.
// The result expected depends on which check meets the damage first: a field that differs between
// the central and local headers gives KQ_ZIP_BAD_HEADER, while a range outside the archive gives
// KQ_ZIP_TRUNCATED.
const Damage kDamages[] = {
    {"compressed size past the archive",
     [](ZipImage& z) {
       // Both headers get the same size so that they agree and the check against the archive's end
       // is reached. The next case changes the central one alone and so stops at the comparison.
       Set32(z.bytes, z.central_offsets[1] + 20, 0x7FFFFFF0);
       Set32(z.bytes, z.local_offsets[1] + 18, 0x7FFFFFF0);
     },
     KQ_ZIP_TRUNCATED},
    {"compressed sizes disagree",
     [](ZipImage& z) { Set32(z.bytes, z.central_offsets[1] + 20, 0x7FFFFFF0); }, KQ_ZIP_BAD_HEADER},
    {"local header offset past the archive",
     [](ZipImage& z) { Set32(z.bytes, z.central_offsets[1] + 42, (uint32_t)z.bytes.size() + 100); },
     KQ_ZIP_TRUNCATED},
    {"local header across the end",
     [](ZipImage& z) { Set32(z.bytes, z.central_offsets[1] + 42, (uint32_t)z.bytes.size() - 10); },
     KQ_ZIP_TRUNCATED},
    {"huge local name length", [](ZipImage& z) { Set16(z.bytes, z.local_offsets[1] + 26, 0xFFFF); },
     KQ_ZIP_TRUNCATED},
    {"bad local signature", [](ZipImage& z) { Set32(z.bytes, z.local_offsets[1], 0x12345678); },
     KQ_ZIP_BAD_HEADER},
    {"methods disagree", [](ZipImage& z) { Set16(z.bytes, z.local_offsets[1] + 8, 0); },
     KQ_ZIP_BAD_HEADER},
    {"local sizes disagree", [](ZipImage& z) { Set32(z.bytes, z.local_offsets[1] + 18, 5); },
     KQ_ZIP_BAD_HEADER},
    {"unknown method",
     [](ZipImage& z) {
       // Changed in both headers, or the case would only repeat "methods disagree".
       Set16(z.bytes, z.local_offsets[1] + 8, 12);
       Set16(z.bytes, z.central_offsets[1] + 10, 12);
     },
     KQ_ZIP_BAD_HEADER},
    {"encrypted", [](ZipImage& z) { Set16(z.bytes, z.central_offsets[1] + 8, 1); },
     KQ_ZIP_BAD_HEADER},
    {"directory size smaller than the data",
     [](ZipImage& z) {
       // The texture's 20000 becomes 10000 in both headers, so the headers agree and the fault
       // shows only while inflating: the stream holds more than the destination.
       const uint32_t real = Get32(z.bytes, z.central_offsets[1] + 24);
       Set32(z.bytes, z.central_offsets[1] + 24, real / 2);
       Set32(z.bytes, z.local_offsets[1] + 22, real / 2);
     },
     KQ_ZIP_INFLATE_FAILED},
    {"directory size larger than the data",
     [](ZipImage& z) {
       // Here 20000 becomes 20100, and the stream ends 100 bytes before the destination is full.
       const uint32_t real = Get32(z.bytes, z.central_offsets[1] + 24);
       Set32(z.bytes, z.central_offsets[1] + 24, real + 100);
       Set32(z.bytes, z.local_offsets[1] + 22, real + 100);
     },
     KQ_ZIP_INFLATE_FAILED},
    {"corrupt deflate data",
     [](ZipImage& z) {
       // Skips the 30-byte fixed part of the local header, the 11 characters of "Sub\Tex.dat" and
       // 4 further bytes. The sum has to change if the entry's name does.
       const uint32_t data = z.local_offsets[1] + 30 + 11 + 4;
       // In a first byte of 0xFF the deflate block type reads as 3, which is reserved, so the
       // stream is invalid from its first block.
       for (uint32_t i = 0; i < 64; ++i) z.bytes[data + i] = 0xFF;
     },
     KQ_ZIP_INFLATE_FAILED},
};

TEST_P(ZipPreLoad, DamagedEntriesGiveAnErrorAndLeakNothing) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    ZipImage zip = WriteZip(GoodEntries());
    d.apply(zip);
    // Exactly sized, so that the sanitizers see any read past the archive.
    ASSERT_EQ(0, Add(zip.bytes));
    kqPreloadedArchive* archive = kqgPreloaded_archives;
    ASSERT_NE(nullptr, archive);
    // The buffer has the size the directory claims, which in two of the cases is not the real one,
    // so writing more than was announced would run past it.
    const uint32_t size = kq_ZipPreLoad_EntrySize(archive, 1);
    std::vector<uint8_t> destination(size);
    EXPECT_EQ(d.unpack_result, InflatePreloadedFile(archive, 1, destination.data()));

    // Taken after the add, so that it covers the failed open alone and not the archive's record.
    const uint32_t live = LiveBytes();
    // Cleared first, so that the code checked below must come from this open.
    kqgLast_error = 0;
    EXPECT_EQ(nullptr, kq_fopen("Data\\Sub\\Tex.dat", "rb"));
    EXPECT_EQ((uint32_t)KQ_ERROR_INVALID_PARAMETER, kqgLast_error);
    EXPECT_EQ(live, LiveBytes());
    EXPECT_EQ(kReadme, ReadAll("Data\\readme.txt"));  // the other entries still serve
    // Frees the record before the next Add replaces the bytes it points to, and empties the list
    // so that its head is the next archive.
    ZipTest_Shutdown();
  }
}

TEST_P(ZipPreLoad, DamagedDirectoriesAreRefused) {
  const struct {
    const char* what;
    std::function<void(ZipImage&)> apply;
  } cases[] = {
      {"no end record", [](ZipImage& z) { z.bytes.resize(z.end_offset + 10); }},
      {"cut inside the directory",
       [](ZipImage& z) {
         // Removes everything from the third header up to the end record. That record is still
         // found, but the directory it describes now reaches past the record's own start and
         // ParseEndRecord refuses it.
         z.bytes.erase(z.bytes.begin() + z.central_offsets[2], z.bytes.begin() + z.end_offset);
       }},
      {"more entries than headers", [](ZipImage& z) { Set16(z.bytes, z.end_offset + 10, 9); }},
      {"directory offset past its end",
       [](ZipImage& z) { Set32(z.bytes, z.end_offset + 16, z.end_offset + 1); }},
      {"directory size past the end record",
       [](ZipImage& z) { Set32(z.bytes, z.end_offset + 12, 0x10000000); }},
      {"name running past the directory",
       [](ZipImage& z) { Set16(z.bytes, z.central_offsets[4] + 28, 0x4000); }},
      {"bad header signature",
       [](ZipImage& z) { Set32(z.bytes, z.central_offsets[3], 0x02014B51); }},
      {"empty", [](ZipImage& z) { z.bytes.clear(); }},
  };
  // The cases stop at three stages of the loader. "no end record" and "empty" fail in
  // FindEndRecord; the cut directory and the bad offset and size fail in ParseEndRecord; the entry
  // count, name length and signature fail in IndexDirectory, after a record was allocated.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZipImage zip = WriteZip(GoodEntries());
    c.apply(zip);
    // Taken before the add, so that it also shows whether a refused archive gave back its record
    // and, when read from a file, the buffer for its tail.
    const uint32_t live = LiveBytes();
    EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, Add(zip.bytes));
    EXPECT_EQ(nullptr, kqgPreloaded_archives);
    EXPECT_EQ(live, LiveBytes());
    // No record is left to free, but Add installed the zip table all the same; this puts the saved
    // functions back for the next round.
    ZipTest_Shutdown();
  }
}

TEST_P(ZipPreLoad, IndexOutsideTheEntries) {
  ASSERT_EQ(0, Add(WriteZip(GoodEntries()).bytes));
  uint8_t byte;
  // Entries run from 0 to 4. A single byte is enough as a destination because a bad index must be
  // refused before anything is written.
  EXPECT_EQ(KQ_ZIP_BAD_INDEX, InflatePreloadedFile(kqgPreloaded_archives, 5, &byte));
  EXPECT_EQ(KQ_ZIP_BAD_INDEX, InflatePreloadedFile(kqgPreloaded_archives, -1, &byte));
}

// ---- Handles, unserved slots and shutdown --------------------------------------------

TEST_P(ZipPreLoad, EveryOpenTakesOneHandleAndOneBlock) {
  ASSERT_EQ(0, Add(WriteZip(GoodEntries()).bytes));
  const uint32_t live = LiveBytes();
  std::vector<kqFile*> open;
  for (kqFile* f = kq_fopen("Data\\ten.bin", "rb"); f != NULL;
       f = kq_fopen("Data\\ten.bin", "rb")) {
    open.push_back(f);
    // Ends the loop if opens never run out; without it a table that did not fill up would keep the
    // test running.
    ASSERT_LE(open.size(), 40u);
  }
  // Unpacking from an archive file needs a second handle for the archive
  // while it runs.
  EXPECT_EQ(GetParam() == FROM_MEMORY ? 32u : 31u, open.size());
  // With 32 handles, an archive file stops at 31 open entries: the next open can take the last
  // handle for itself or for the archive, but not both. Closing them all must bring the byte count
  // back to where it began.
  for (kqFile* f : open) EXPECT_EQ(0, kq_fclose(f));
  EXPECT_EQ(live, LiveBytes());
}

TEST_P(ZipPreLoad, SlotsAMemoryFileCannotServeAnswerAnError) {
  ASSERT_EQ(0, Add(WriteZip(GoodEntries()).bytes));
  kqFile* file = kq_fopen("Data\\ten.bin", "rb");
  ASSERT_NE(nullptr, file);
  kqFileFunctions& f = kqgFile_functions;
  char buffer[8];
  fpos_t pos;
  EXPECT_EQ(EOF, f.fn_fgetc(file));
  EXPECT_EQ(EOF, f.fn_getc(file));
  EXPECT_EQ(nullptr, f.fn_fgets(buffer, sizeof buffer, file));
  EXPECT_EQ(EOF, f.fn_ungetc('x', file));
  EXPECT_EQ(EOF, f.fn_fputc('x', file));
  EXPECT_EQ(EOF, f.fn_putc('x', file));
  EXPECT_EQ(EOF, f.fn_fputs("x", file));
  EXPECT_EQ(0u, f.fn_fwrite("x", 1, 1, file));
  EXPECT_LT(kq_fprintf(file, "%d", 5), 0);
  EXPECT_EQ(EOF, kq_fflush(file));
  EXPECT_NE(0, f.fn_setvbuf(file, nullptr, _IONBF, 0));
  // setbuf and clearerr return nothing, so all that can be checked is that the file still works
  // afterwards.
  f.fn_setbuf(file, NULL);
  EXPECT_NE(0, f.fn_fgetpos(file, &pos));
  // The refused freopen must leave the file open, since the lines below go on using it; C's own
  // freopen closes the old stream even when it fails.
  EXPECT_EQ(nullptr, f.fn_freopen("plain.txt", "rb", file));
  f.fn_clearerr(file);
  EXPECT_EQ(0, f.fn_ferror(file));
  // Still 0, so none of the refused reads above moved the position.
  EXPECT_EQ(0, f.fn_feof(file));
  kq_fseek(file, 0, SEEK_END);
  // For a memory file, standing at the end is enough. A C stream would report the end only after a
  // read had run into it.
  EXPECT_NE(0, f.fn_feof(file));
  f.fn_rewind(file);
  EXPECT_EQ(0, f.fn_ftell(file));
  EXPECT_EQ("0123", std::string(buffer, kq_fread(file, buffer, 4)));
  EXPECT_EQ(0, kq_fclose(file));
}

TEST_P(ZipPreLoad, ShutdownPutsTheSavedFunctionsBack) {
  ASSERT_EQ(0, Add(WriteZip(GoodEntries()).bytes));
  EXPECT_EQ(&Zip_fopen, kqgFile_functions.fn_fopen);
  // Were the table saved again here, the saved copy would hold the zip functions and the shutdown
  // below would put those back instead of the defaults.
  ZipTest_Install();  // a second install does not save the zip slots
  kqFile* open = kq_fopen("Data\\ten.bin", "rb");
  ASSERT_NE(nullptr, open);
  const uint32_t live = LiveBytes();
  ZipTest_Shutdown();
  EXPECT_EQ(0, memcmp(&kqgFile_functions, kq_GetDefaultFileFunctions(), sizeof(kqFileFunctions)));
  EXPECT_EQ(nullptr, kqgPreloaded_archives);
  // Less, but not by everything: the archive's record is gone while the open file keeps its own
  // block, which the close below frees.
  EXPECT_LT(LiveBytes(), live);
  EXPECT_EQ(nullptr, kq_fopen("Data\\ten.bin", "rb"));  // no such plain file
  // The open memory file closes through the defaults, freeing its block.
  EXPECT_EQ(0, kqgFile_functions.fn_feof(open));
  const uint32_t before_close = LiveBytes();
  EXPECT_EQ(0, kq_fclose(open));
  EXPECT_LT(LiveBytes(), before_close);

  kq_ShutdownArchiveFileSystem();  // never active: the table is left alone
  EXPECT_EQ(0, memcmp(&kqgFile_functions, kq_GetDefaultFileFunctions(), sizeof(kqFileFunctions)));
}

INSTANTIATE_TEST_SUITE_P(Sources, ZipPreLoad, ::testing::Values(FROM_MEMORY, FROM_FILE),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           // Gives the runs readable names, ending in "/Memory" and "/File"
                           // instead of a number.
                           return info.param == FROM_MEMORY ? std::string("Memory")
                                                            : std::string("File");
                         });

// ---- Records and the zip table -----------------------------------------------------

class ZipRecords : public FilesTest {};

TEST_F(ZipRecords, TheZipTableSetsOnlyItsFiveSlots) {
  const kqFileFunctions* zip = kq_ZipPreLoad_FileFunctions();
  // Reading the table as an array of pointers lets the test go by slot number; the assertion below
  // makes sure there is nothing in the struct but one pointer per slot.
  const void* const* slots = (const void* const*)zip;
  static_assert(sizeof(kqFileFunctions) == KQ_FILE_FUNCTION_COUNT * sizeof(void*),
                "one pointer a slot");
  const std::map<int, const void*> set = {{0, (const void*)&Zip_fopen},
                                          {2, (const void*)&Zip_fclose},
                                          {21, (const void*)&Zip_fread},
                                          {23, (const void*)&Zip_fseek},
                                          {24, (const void*)&Zip_ftell}};
  for (int i = 0; i < KQ_FILE_FUNCTION_COUNT; ++i) {
    const auto it = set.find(i);
    // A slot that is not in the map must be null, so both an extra function and one in the wrong
    // place are reported with their number.
    EXPECT_EQ(it == set.end() ? nullptr : it->second, slots[i]) << "slot " << i;
  }
}

TEST_F(ZipRecords, LinkedArchivesAreServedOnlyOnceInstalled) {
  // Kept for the whole test, because the record points into these bytes and is read again after
  // the install.
  const ZipImage zip = WriteZip(GoodEntries());
  ASSERT_EQ(0, ZipTest_AddArchiveData(zip.bytes.data(), (uint32_t)zip.bytes.size(), "Data\\"));
  // Adding an archive only links its record; the function table must still be the default one,
  // byte for byte.
  EXPECT_EQ(0, memcmp(&kqgFile_functions, kq_GetDefaultFileFunctions(), sizeof(kqFileFunctions)));
  EXPECT_EQ(nullptr, kq_fopen("Data\\readme.txt", "rb"));  // the plain files have no such name
  ZipTest_Install();
  EXPECT_EQ(kReadme, ReadAllOf("Data\\readme.txt"));
}

// Records a host makes itself are checked when used: an entry whose header
// or name lies outside the record's directory is never read.
TEST_F(ZipRecords, EntriesOutsideTheDirectoryAreRefused) {
  const ZipImage zip = WriteZip(GoodEntries());
  const uint32_t first = zip.central_offsets[0];
  const uint32_t last = zip.central_offsets[4] - first;  // "ten.bin" in the directory
  const struct {
    const char* what;
    std::function<void(kqPreloadedArchive&, std::vector<uint8_t>&)> apply;
  } cases[] = {
      {"name running past the directory",
       [&](kqPreloadedArchive&, std::vector<uint8_t>& d) { Set16(d, last + 28, 0x4000); }},
      {"name cut by the directory's end",
       [&](kqPreloadedArchive& a, std::vector<uint8_t>&) {
         // Ends the directory 3 characters into the 7 of "ten.bin", so the header is whole but its
         // name is not.
         a.directory_size = last + KQ_ZIP_CENTRAL_HEADER_SIZE + 3;
       }},
      {"header across the directory's end",
       [&](kqPreloadedArchive& a, std::vector<uint8_t>&) { a.directory_size = last + 20; }},
      {"header past the directory",
       [&](kqPreloadedArchive& a, std::vector<uint8_t>&) {
         a.entries[4] = a.directory + a.directory_size + 8;
       }},
      {"header before the directory",
       [&](kqPreloadedArchive& a, std::vector<uint8_t>&) {
         // Computed as an integer, because pointer arithmetic to before the start of a buffer is
         // undefined in C++.
         a.entries[4] = (const uint8_t*)((uintptr_t)a.directory - 100);
       }},
      {"no header", [&](kqPreloadedArchive& a, std::vector<uint8_t>&) { a.entries[4] = NULL; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory on its own, exactly sized, so that the sanitizers see
    // any read past it.
    std::vector<uint8_t> directory(zip.bytes.begin() + first, zip.bytes.begin() + zip.end_offset);
    std::vector<const uint8_t*> entries;
    // The writer's offsets count from the start of the archive; subtracting first turns them into
    // offsets in the copied directory.
    for (uint32_t at : zip.central_offsets) entries.push_back(directory.data() + (at - first));
    kqPreloadedArchive archive;
    // Zeroing also sets next to NULL, so the list ends with this record.
    memset(&archive, 0, sizeof archive);
    strcpy(archive.base_path, "Data\\");
    archive.entry_count = (int)entries.size();
    archive.entries = entries.data();
    archive.archive_data = zip.bytes.data();
    archive.archive_size = (uint32_t)zip.bytes.size();
    archive.directory = directory.data();
    archive.directory_size = (uint32_t)directory.size();
    // Applied once every field is set, so that a case can override the directory's size, its bytes
    // or the pointer to entry 4.
    c.apply(archive, directory);
    // Linked by hand, since the loader's IndexDirectory would turn down such a directory before it
    // got onto the list.
    kqgPreloaded_archives = &archive;
    ZipTest_Install();

    kqPreloadedArchive* found = NULL;
    int index = -1;
    EXPECT_EQ(0, FindPreloadedFile("Data\\ten.bin", &found, &index));
    EXPECT_EQ(0u, kq_ZipPreLoad_EntrySize(&archive, 4));
    uint8_t byte = 0;
    EXPECT_EQ(KQ_ZIP_TRUNCATED, InflatePreloadedFile(&archive, 4, &byte));
    EXPECT_EQ(nullptr, kq_fopen("Data\\ten.bin", "rb"));  // left to the plain files
    EXPECT_EQ(kReadme, ReadAllOf("Data\\readme.txt"));    // the sound entries still serve

    // Must come before the shutdown, which calls MemFree on every record still listed, and this
    // one is on the stack.
    kqgPreloaded_archives = NULL;  // the record is this test's own
    ZipTest_Shutdown();
  }
}

// ---- Archive files -----------------------------------------------------------------

class ZipArchiveFile : public FilesTest {};

TEST_F(ZipArchiveFile, MissingOrChangedArchiveFile) {
  // Fails at the open, before a record exists, which is why the list is still empty.
  EXPECT_EQ(KQ_ERROR_FILE_NOT_FOUND, ZipTest_AddArchive("absent.zip", "Data\\"));
  EXPECT_EQ(nullptr, kqgPreloaded_archives);

  const ZipImage zip = WriteZip(GoodEntries());
  WriteFile("pack.zip", std::string(zip.bytes.begin(), zip.bytes.end()));
  ASSERT_EQ(0, ZipTest_AddArchive("pack.zip", "Data\\"));
  ZipTest_Install();

  // Cut after the directory was read: the entries past the cut are refused.
  WriteFile("pack.zip",
            std::string(zip.bytes.begin(), zip.bytes.begin() + zip.local_offsets[2] + 40));
  // The cut falls 40 bytes into the local part of desc.bin. Entry 0 lies before it and still
  // reads, although the file has lost its central directory, because the record holds a copy of
  // that.
  EXPECT_EQ(kReadme, ReadAllOf("Data\\readme.txt"));
  kqgLast_error = 0;
  EXPECT_EQ(nullptr, kq_fopen("Data\\desc.bin", "rb"));
  EXPECT_EQ((uint32_t)KQ_ERROR_INVALID_PARAMETER, kqgLast_error);

  fs::remove("pack.zip");
  kqgLast_error = 0;
  EXPECT_EQ(nullptr, kq_fopen("Data\\readme.txt", "rb"));
  // A missing archive file is reported differently from a shortened one, which gave
  // KQ_ERROR_INVALID_PARAMETER above.
  EXPECT_EQ((uint32_t)KQ_ERROR_FILE_NOT_FOUND, kqgLast_error);
  uint8_t byte;
  // Called directly, the unpacking gives its own code for the same failure. The entry has 11
  // bytes, so a destination of one byte relies on nothing being written when the archive cannot be
  // opened.
  EXPECT_EQ(KQ_ZIP_CANNOT_OPEN, InflatePreloadedFile(kqgPreloaded_archives, 0, &byte));
}

}  // namespace

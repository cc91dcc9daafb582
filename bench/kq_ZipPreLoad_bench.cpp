// Reading a large deflated entry whole through the file layer (open, read,
// close of a pre-loaded archive entry) against zlib's own raw inflate of the
// same bytes, straight into the caller's buffer and into a fresh buffer, for
// an archive held in memory and for one read from its file. Interleaved
// repetitions (see kq_BenchSupport.h); ratio: layer time / zlib time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "kq_BenchSupport.h"

#include "kq_FileIO.h"
#include "kq_Memory.h"
#include "kq_ZipPreLoad.h"
// The engine loads no archives: the tests' loader puts this one in place.
#include "../tests/Files/kq_ZipTestLoader.h"
#include "../tests/Files/kq_ZipWriter.h"

static const char* const kWords[] = {"wheel",   "camber", "gear",     "track", "surface",
                                     "apex",    "brake",  "throttle", "drift", "kerb",
                                     "chicane", "grip",   "slip",     "torque"};

// Text-like data that deflates to about a third of its size.
static std::string MakeData(size_t size) {
  std::string s;
  s.reserve(size + 64);
  uint32_t seed = 12345;
  while (s.size() < size) {
    seed = seed * 214013 + 2531011;
    s += kWords[(seed >> 16) % 14];
    s += (seed >> 8) & 1 ? ' ' : '\n';
    s += std::to_string((seed >> 20) % 1000);
    s += ' ';
  }
  s.resize(size);
  return s;
}

// zlib alone: raw inflate of the packed bytes into out.
static bool InflateInto(const uint8_t* packed, size_t packed_size, char* out, size_t size) {
  z_stream s{};
  inflateInit2(&s, -MAX_WBITS);
  s.next_in = (Bytef*)packed;
  s.avail_in = (uInt)packed_size;
  s.next_out = (Bytef*)out;
  s.avail_out = (uInt)size;
  const bool ok = inflate(&s, Z_FINISH) == Z_STREAM_END;
  inflateEnd(&s);
  return ok;
}

// The same into a fresh buffer, whose first byte is handed on.
static bool InflateFresh(const uint8_t* packed, size_t packed_size, std::vector<char>& out,
                         size_t size) {
  char* fresh = (char*)malloc(size);
  const bool ok = InflateInto(packed, packed_size, fresh, size);
  out[0] = fresh[0];
  free(fresh);
  return ok;
}

static bool LayerRead(const char* name, std::vector<char>& out) {
  kqFile* file = kq_fopen(name, "rb");
  if (file == NULL) return false;
  const bool ok = kq_fread(file, out.data(), (uint32_t)out.size()) == out.size();
  kq_fclose(file);
  return ok;
}

int main() {
  kqStartupParams params;
  memset(&params, 0, sizeof params);
  MemInit(&params);
  kq_InitFileFunctions();

  const size_t size = 32u << 20;
  const std::string data = MakeData(size);
  const std::string packed = RawDeflate(data);
  ZipEntry entry;
  entry.name = "big.dat";
  entry.data = data;
  entry.method = 8;
  const ZipImage image = WriteZip({entry});
  const std::string zip(image.bytes.begin(), image.bytes.end());
  std::vector<char> out(size);
  printf("entry: %zu bytes deflated to %zu (%.2f:1)\n", size, packed.size(),
         (double)size / packed.size());
  const uint8_t* packed_bytes = (const uint8_t*)packed.data();
  bool ok = true;

  // Archive held in memory.
  if (ZipTest_AddArchiveData(zip.data(), (uint32_t)zip.size(), "PAK\\") != 0) return 1;
  ZipTest_Install();
  const auto times = BenchInterleaved({
      [&] { ok &= LayerRead("PAK\\big.dat", out); },
      [&] { ok &= InflateInto(packed_bytes, packed.size(), out.data(), size); },
      [&] { ok &= InflateFresh(packed_bytes, packed.size(), out, size); },
  });
  ok &= LayerRead("PAK\\big.dat", out) && memcmp(out.data(), data.data(), size) == 0;
  BenchPrintRatio("whole entry, archive in memory", "zlib, caller's buf", times[0], times[1], 1,
                  1e-3, "ms");
  BenchPrintRatio("whole entry, archive in memory", "zlib, fresh buffer", times[0], times[2], 1,
                  1e-3, "ms");
  ZipTest_Shutdown();

  // Archive read from its file: the references read the packed bytes too.
  FILE* f = fopen("bench_zip_preload.zip", "wb");
  if (f == NULL) return 1;
  fwrite(zip.data(), 1, zip.size(), f);
  fclose(f);
  if (ZipTest_AddArchive("bench_zip_preload.zip", "PAK\\") != 0) return 1;
  ZipTest_Install();
  // The entry's data follows its local header, name and extra field.
  const uint32_t local = image.local_offsets[0];
  const uint32_t data_offset = local + 30 +
                               (image.bytes[local + 26] | (image.bytes[local + 27] << 8)) +
                               (image.bytes[local + 28] | (image.bytes[local + 29] << 8));
  auto read_packed = [&](std::vector<uint8_t>& bytes) {
    FILE* in = fopen("bench_zip_preload.zip", "rb");
    bytes.resize(packed.size());
    fseek(in, data_offset, SEEK_SET);
    ok &= fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    fclose(in);
  };
  const auto file_times = BenchInterleaved({
      [&] { ok &= LayerRead("PAK\\big.dat", out); },
      [&] {
        std::vector<uint8_t> bytes;
        read_packed(bytes);
        ok &= InflateInto(bytes.data(), bytes.size(), out.data(), size);
      },
      [&] {
        std::vector<uint8_t> bytes;
        read_packed(bytes);
        ok &= InflateFresh(bytes.data(), bytes.size(), out, size);
      },
  });
  ok &= LayerRead("PAK\\big.dat", out) && memcmp(out.data(), data.data(), size) == 0;
  BenchPrintRatio("whole entry, archive file", "zlib, caller's buf", file_times[0], file_times[1],
                  1, 1e-3, "ms");
  BenchPrintRatio("whole entry, archive file", "zlib, fresh buffer", file_times[0], file_times[2],
                  1, 1e-3, "ms");
  ZipTest_Shutdown();
  remove("bench_zip_preload.zip");
  MemShutdown();
  if (!ok) {
    printf("the entry did not read back\n");
    return 1;
  }
  return 0;
}

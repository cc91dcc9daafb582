// Reading a large deflated entry through the file layer (open, read, close
// of a pre-loaded archive entry) against zlib's own raw inflate of the same
// bytes into a fresh buffer. Prints the times and their ratio (goal: under
// 1.1), for an archive held in memory and for one read from its file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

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

template <typename F>
static double BestSeconds(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// zlib alone: raw inflate of the packed bytes into a fresh buffer.
static bool ReferenceInflate(const uint8_t* packed, size_t packed_size, std::vector<char>& out_copy,
                             size_t size) {
  char* out = (char*)malloc(size);
  z_stream s{};
  inflateInit2(&s, -MAX_WBITS);
  s.next_in = (Bytef*)packed;
  s.avail_in = (uInt)packed_size;
  s.next_out = (Bytef*)out;
  s.avail_out = (uInt)size;
  const bool ok = inflate(&s, Z_FINISH) == Z_STREAM_END;
  inflateEnd(&s);
  out_copy[0] = out[0];
  free(out);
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
  const int runs = 7;
  printf("entry: %zu bytes deflated to %zu (%.2f:1)\n", size, packed.size(),
         (double)size / packed.size());

  // Archive held in memory.
  if (ZipTest_AddArchiveData(zip.data(), (uint32_t)zip.size(), "PAK\\") != 0) return 1;
  ZipTest_Install();
  bool ok = true;
  const double reference = BestSeconds(runs, [&] {
    ok &= ReferenceInflate((const uint8_t*)packed.data(), packed.size(), out, size);
  });
  const double layer = BestSeconds(runs, [&] { ok &= LayerRead("PAK\\big.dat", out); });
  ok &= memcmp(out.data(), data.data(), size) == 0;
  printf("archive in memory: zlib %.2f ms, file layer %.2f ms, ratio %.3f\n", reference * 1e3,
         layer * 1e3, layer / reference);
  ZipTest_Shutdown();

  // Archive read from its file: the reference reads the packed bytes too.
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
  const double file_reference = BestSeconds(runs, [&] {
    FILE* in = fopen("bench_zip_preload.zip", "rb");
    std::vector<uint8_t> bytes(packed.size());
    fseek(in, data_offset, SEEK_SET);
    ok &= fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    fclose(in);
    ok &= ReferenceInflate(bytes.data(), bytes.size(), out, size);
  });
  const double file_layer = BestSeconds(runs, [&] { ok &= LayerRead("PAK\\big.dat", out); });
  ok &= memcmp(out.data(), data.data(), size) == 0;
  printf("archive file:      zlib %.2f ms, file layer %.2f ms, ratio %.3f\n", file_reference * 1e3,
         file_layer * 1e3, file_layer / file_reference);
  ZipTest_Shutdown();
  remove("bench_zip_preload.zip");
  MemShutdown();
  if (!ok) {
    printf("the entry did not read back\n");
    return 1;
  }
  return 0;
}

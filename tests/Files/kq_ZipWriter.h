// A tiny zip writer for test fixtures: stored and deflated entries,
// optionally with a data descriptor, and the offsets of every header so
// that tests can damage an archive on purpose.
#ifndef KQ_ZIPWRITER_H
#define KQ_ZIPWRITER_H

#include <stdint.h>
#include <zlib.h>

#include <string>
#include <vector>

// One entry of a test archive: its name, its bytes and how they are stored.
struct ZipEntry {
  std::string name;
  std::string data;
  int method = 0;           // 0 stored, 8 deflated
  bool descriptor = false;  // sizes in a data descriptor after the data (flag bit 3)
};

struct ZipImage {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> local_offsets;    // of each local header
  std::vector<uint32_t> central_offsets;  // of each central-directory header
  uint32_t end_offset = 0;                // of the end-of-directory record
};

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Set16(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void Set32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
  Set16(b, at, v & 0xFFFF);
  Set16(b, at + 2, v >> 16);
}
inline uint32_t Get32(const std::vector<uint8_t>& b, uint32_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Raw deflate (no zlib header), as zip entries hold it.
inline std::string RawDeflate(const std::string& data, int level = 6) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = (Bytef*)data.data();
  s.avail_in = (uInt)data.size();
  s.next_out = (Bytef*)&out[0];
  s.avail_out = (uInt)out.size();
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline ZipImage WriteZip(const std::vector<ZipEntry>& entries) {
  ZipImage zip;
  std::vector<uint8_t>& b = zip.bytes;
  std::vector<std::string> packed;
  for (const ZipEntry& e : entries) {
    const std::string data = e.method == 8 ? RawDeflate(e.data) : e.data;
    packed.push_back(data);
    const uint32_t crc = crc32(0, (const Bytef*)e.data.data(), (uInt)e.data.size());
    zip.local_offsets.push_back((uint32_t)b.size());
    Put32(b, 0x04034B50);
    Put16(b, 20);
    Put16(b, e.descriptor ? 0x8 : 0);
    Put16(b, e.method);
    Put32(b, 0);  // time and date
    Put32(b, e.descriptor ? 0 : crc);
    Put32(b, e.descriptor ? 0 : (uint32_t)data.size());
    Put32(b, e.descriptor ? 0 : (uint32_t)e.data.size());
    Put16(b, (uint32_t)e.name.size());
    Put16(b, 4);  // an extra field of 4 bytes
    b.insert(b.end(), e.name.begin(), e.name.end());
    Put32(b, 0xCAFE0000);
    b.insert(b.end(), data.begin(), data.end());
    if (e.descriptor) {
      Put32(b, 0x08074B50);
      Put32(b, crc);
      Put32(b, (uint32_t)data.size());
      Put32(b, (uint32_t)e.data.size());
    }
  }
  const uint32_t directory = (uint32_t)b.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    zip.central_offsets.push_back((uint32_t)b.size());
    Put32(b, 0x02014B50);
    Put16(b, 20);
    Put16(b, 20);
    Put16(b, e.descriptor ? 0x8 : 0);
    Put16(b, e.method);
    Put32(b, 0);
    Put32(b, crc32(0, (const Bytef*)e.data.data(), (uInt)e.data.size()));
    Put32(b, (uint32_t)packed[i].size());
    Put32(b, (uint32_t)e.data.size());
    Put16(b, (uint32_t)e.name.size());
    Put16(b, 0);  // extra
    Put16(b, 3);  // comment
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, 0);
    Put32(b, zip.local_offsets[i]);
    b.insert(b.end(), e.name.begin(), e.name.end());
    b.insert(b.end(), {'c', 'm', 't'});
  }
  const uint32_t directory_size = (uint32_t)b.size() - directory;
  zip.end_offset = (uint32_t)b.size();
  Put32(b, 0x06054B50);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, (uint32_t)entries.size());
  Put16(b, (uint32_t)entries.size());
  Put32(b, directory_size);
  Put32(b, directory);
  Put16(b, 0);
  return zip;
}

#endif

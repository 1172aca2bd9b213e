/*
 * Writes and reads classic pcap files: a global header, then records of a small header and the
 * captured bytes. The writer puts out little-endian fields and needs `writeHeader` called once,
 * before any record. The reader learns the byte order from the magic number in `open`, and `u32`
 * applies it to every later field. `next` reuses one buffer, so a record's bytes last only until
 * the following call.
 */
#include "daemon/capture/pcap_file.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"

namespace tessivar {
namespace {

void putLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void putLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Largest record the reader accepts; libpcap's own bound for a record.
constexpr uint32_t kMaxRecordLength = 262144;

}  // namespace

std::vector<uint8_t> pcapGlobalHeader(uint32_t snapshotLength, uint32_t linkType) {
  std::vector<uint8_t> h(kPCAPGlobalHeaderSize, 0);
  putLE32(h.data(), kPCAPMagicMicros);
  // Format version 2.4, major number first.
  putLE16(h.data() + 4, 2);
  putLE16(h.data() + 6, 4);
  // zone correction and accuracy stay 0
  putLE32(h.data() + 16, snapshotLength);
  putLE32(h.data() + 20, linkType);
  return h;
}

Status PCAPFileWriter::writeAll(const ::iovec* iovIn, int count, size_t total) {
  ::iovec iov[2];
  // Works on a copy, because a short write moves the bases and lengths on. It has room for two
  // entries, so `count` must not exceed 2.
  std::memcpy(iov, iovIn, sizeof(iov[0]) * static_cast<size_t>(count));
  size_t done = 0;
  int first = 0;
  while (done < total) {
    ssize_t w = ::writev(fd_, iov + first, count - first);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error("write " + path_ + ": " + errnoText(errno));
    }
    done += static_cast<size_t>(w);
    // Skip what was written, for a short write.
    size_t left = static_cast<size_t>(w);
    // With a 16-byte header and 100 data bytes, a write of 50 uses up the first entry and leaves
    // the second 34 bytes in, with 66 to go.
    while (first < count && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < count) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return Status::Ok();
}

Status PCAPFileWriter::writeHeader(uint32_t snapshotLength, uint32_t linkType) {
  auto h = pcapGlobalHeader(snapshotLength, linkType);
  struct iovec iov[1] = {{h.data(), h.size()}};
  return writeAll(iov, 1, h.size());
}

// `rec.capturedLength` is written as given and must equal `data.size()`, or a reader loses its
// place at the next record.
Status PCAPFileWriter::writeRecord(const PCAPRecordHeader& rec, std::span<const uint8_t> data) {
  uint8_t h[kPCAPRecordHeaderSize];
  putLE32(h, rec.seconds);
  putLE32(h + 4, rec.micros);
  putLE32(h + 8, rec.capturedLength);
  putLE32(h + 12, rec.wireLength);
  struct iovec iov[2] = {{h, sizeof h}, {const_cast<uint8_t*>(data.data()), data.size()}};
  // With no data only the header entry is passed, as an empty span's pointer may be null.
  return writeAll(iov, data.empty() ? 1 : 2, sizeof h + data.size());
}

Result<PCAPFileReader> PCAPFileReader::open(const std::string& path) {
  PCAPFileReader r;
  r.path_ = path;
  r.f_ = std::fopen(path.c_str(), "rb");
  if (r.f_ == nullptr) return Error("open " + path + ": " + errnoText(errno));
  // Must come before the first read on the stream.
  std::setvbuf(r.f_, nullptr, _IOFBF, 1 << 16);
  uint8_t h[kPCAPGlobalHeaderSize];
  if (std::fread(h, 1, sizeof h, r.f_) != sizeof h) {
    // On this and later error returns, the destructor of `r` closes the file.
    return Error("read " + path + ": short global header");
  }
  const uint32_t le = static_cast<uint32_t>(h[0]) | (static_cast<uint32_t>(h[1]) << 8) |
                      (static_cast<uint32_t>(h[2]) << 16) | (static_cast<uint32_t>(h[3]) << 24);
  const uint32_t be = (static_cast<uint32_t>(h[0]) << 24) | (static_cast<uint32_t>(h[1]) << 16) |
                      (static_cast<uint32_t>(h[2]) << 8) | static_cast<uint32_t>(h[3]);
  if (le == kPCAPMagicMicros || le == kPCAPMagicNanos) {
    r.swapped_ = false;
    r.magic_ = le;
  } else if (be == kPCAPMagicMicros || be == kPCAPMagicNanos) {
    r.swapped_ = true;
    r.magic_ = be;
  } else {
    return Error("read " + path + ": not a capture file");
  }
  // Two 16-bit fields are read as one value, so the byte order decides which half is the major: 02
  // 00 04 00 reads as 0x00040002, while swapped 00 02 00 04 reads as 0x00020004.
  const uint32_t versions = r.u32(h + 4);
  r.major_ = static_cast<uint16_t>(r.swapped_ ? versions >> 16 : versions & 0xFFFF);
  r.minor_ = static_cast<uint16_t>(r.swapped_ ? versions & 0xFFFF : versions >> 16);
  r.snapLen_ = r.u32(h + 16);
  r.linkType_ = r.u32(h + 20);
  r.buf_.resize(kMaxRecordLength);
  return r;
}

PCAPFileReader::PCAPFileReader(PCAPFileReader&& o) noexcept
    : f_(o.f_),
      path_(std::move(o.path_)),
      swapped_(o.swapped_),
      magic_(o.magic_),
      major_(o.major_),
      minor_(o.minor_),
      snapLen_(o.snapLen_),
      linkType_(o.linkType_),
      buf_(std::move(o.buf_)) {
  // Leaves a single owner, so the file is closed once.
  o.f_ = nullptr;
}

PCAPFileReader::~PCAPFileReader() {
  if (f_ != nullptr) std::fclose(f_);
}

uint32_t PCAPFileReader::u32(const uint8_t* p) const {
  if (swapped_) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  }
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

Result<bool> PCAPFileReader::next(PCAPRecordHeader& rec, std::span<const uint8_t>& data) {
  uint8_t h[kPCAPRecordHeaderSize];
  const size_t got = std::fread(h, 1, sizeof h, f_);
  // Only an end of file exactly between records is a normal end; a partial header or a read error
  // is reported.
  if (got == 0 && std::feof(f_)) return false;
  if (got != sizeof h) return Error("read " + path_ + ": short record header");
  rec.seconds = u32(h);
  // Passed on unscaled: under the nanosecond magic this field holds nanoseconds.
  rec.micros = u32(h + 4);
  rec.capturedLength = u32(h + 8);
  rec.wireLength = u32(h + 12);
  // Checked before reading, since `buf_` holds exactly this many bytes.
  if (rec.capturedLength > kMaxRecordLength) {
    return Error("read " + path_ + ": record longer than " + std::to_string(kMaxRecordLength));
  }
  if (std::fread(buf_.data(), 1, rec.capturedLength, f_) != rec.capturedLength) {
    return Error("read " + path_ + ": short record");
  }
  data = std::span<const uint8_t>(buf_.data(), rec.capturedLength);
  return true;
}

}  // namespace tessivar

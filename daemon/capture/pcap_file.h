// Capture files in the classic libpcap format, little-endian with
// microsecond timestamps: a 24-byte global header (magic A1B2C3D4, version
// 2.4, zone 0, accuracy 0, snapshot length, link type), then per packet a
// 16-byte record header (seconds, microseconds, captured length, wire length)
// and the captured bytes.
//
// Written by hand on purpose: the format is a few fixed fields, the writer
// must put each record into the file with one write so that a capture that
// ends early leaves whole records, and libpcap's own dumper would tie the
// capture loop to a libpcap handle. The reader is for tests and benchmarks;
// it also reads big-endian and nanosecond files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

struct iovec;

namespace tessivar {

inline constexpr uint32_t kPCAPMagicMicros = 0xA1B2C3D4;
inline constexpr uint32_t kPCAPMagicNanos = 0xA1B23C4D;
inline constexpr size_t kPCAPGlobalHeaderSize = 24;
inline constexpr size_t kPCAPRecordHeaderSize = 16;

struct PCAPRecordHeader {
  uint32_t seconds = 0;
  uint32_t micros = 0;  // nanoseconds in a nanosecond file
  uint32_t capturedLength = 0;
  uint32_t wireLength = 0;
};

// Writes to an open file descriptor it does not own; `path` names it in errors.
class PCAPFileWriter {
 public:
  PCAPFileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Status writeHeader(uint32_t snapshotLength, uint32_t linkType);
  // The record header and the bytes, with one write. `rec.capturedLength`
  // must equal data.size().
  Status writeRecord(const PCAPRecordHeader& rec, std::span<const uint8_t> data);

 private:
  Status writeAll(const ::iovec* iov, int count, size_t total);
  int fd_;
  std::string path_;
};

// The 24-byte global header as bytes.
std::vector<uint8_t> pcapGlobalHeader(uint32_t snapshotLength, uint32_t linkType);

// Reads a capture file record by record through a fixed buffer.
class PCAPFileReader {
 public:
  static Result<PCAPFileReader> open(const std::string& path);
  PCAPFileReader(PCAPFileReader&& o) noexcept;
  PCAPFileReader& operator=(PCAPFileReader&&) = delete;
  PCAPFileReader(const PCAPFileReader&) = delete;
  ~PCAPFileReader();

  uint32_t magic() const { return magic_; }
  bool bigEndian() const { return swapped_; }
  uint16_t versionMajor() const { return major_; }
  uint16_t versionMinor() const { return minor_; }
  uint32_t snapshotLength() const { return snapLen_; }
  uint32_t linkType() const { return linkType_; }

  // The next record; false at the end of the file. A record cut short by
  // the end of the file is an error.
  Result<bool> next(PCAPRecordHeader& rec, std::span<const uint8_t>& data);

 private:
  PCAPFileReader() = default;
  uint32_t u32(const uint8_t* p) const;
  std::FILE* f_ = nullptr;
  std::string path_;
  bool swapped_ = false;
  uint32_t magic_ = 0;
  uint16_t major_ = 0;
  uint16_t minor_ = 0;
  uint32_t snapLen_ = 0;
  uint32_t linkType_ = 0;
  std::vector<uint8_t> buf_;
};

}  // namespace tessivar

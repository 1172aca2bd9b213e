// Capture files: the writer's bytes exactly, its write errors, and the
// reader on files of either byte order, cut short or not capture files.
#include "daemon/capture/pcap_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/daemon/capture/packet_builder.h"
#include "tests/support/support.h"

namespace tessivar {
namespace {

using test::Bytes;
using test::TempDir;

// Converts to unsigned bytes, so that values such as 0xAA compare equal to the expected lists
// where char is signed.
Bytes readBytes(const std::filesystem::path& p) {
  std::string s = test::readFile(p);
  return Bytes(s.begin(), s.end());
}

TEST(PCAPFile, WriterBytes) {
  TempDir dir;
  const auto path = dir / "a.pcap";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  PCAPFileWriter w(fd, path.string());
  ASSERT_TRUE(w.writeHeader(128, 1));
  // The last two numbers are the captured and the wire length: 3 bytes were kept of a 60-byte
  // packet. The captured length has to match the data passed beside it.
  ASSERT_TRUE(w.writeRecord({1765000000, 123456, 3, 60}, Bytes{0xAA, 0xBB, 0xCC}));
  // A record without data is valid and still takes its 16 header bytes, 59 bytes for the whole
  // file.
  ASSERT_TRUE(w.writeRecord({1765000001, 999999, 0, 0}, {}));
  ::close(fd);
  // Numbers are stored low byte first: 1765000000 is 0x6933C340 and appears as 40 C3 33 69.
  const Bytes want = {
      0xD4, 0xC3, 0xB2, 0xA1, 2,    0,    4,    0,  // magic, version 2.4
      0,    0,    0,    0,    0,    0,    0,    0,  // zone, accuracy
      128,  0,    0,    0,    1,    0,    0,    0,  // snapshot length, link type
      0x40, 0xC3, 0x33, 0x69, 0x40, 0xE2, 0x01, 0x00, 3,    0, 0, 0, 60, 0, 0, 0, 0xAA, 0xBB,
      0xCC, 0x41, 0xC3, 0x33, 0x69, 0x3F, 0x42, 0x0F, 0x00, 0, 0, 0, 0,  0, 0, 0, 0,
  };
  EXPECT_EQ(readBytes(path), want);

  auto r = PCAPFileReader::open(path.string());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->magic(), kPCAPMagicMicros);
  EXPECT_FALSE(r->bigEndian());
  EXPECT_EQ(r->versionMajor(), 2);
  EXPECT_EQ(r->versionMinor(), 4);
  EXPECT_EQ(r->snapshotLength(), 128u);
  EXPECT_EQ(r->linkType(), 1u);
  PCAPRecordHeader h;
  std::span<const uint8_t> data;
  // The result has three outcomes: an error, true with a record filled in, or false at the end of
  // the file. Both levels need checking before h and data are used.
  auto more = r->next(h, data);
  ASSERT_TRUE(more && *more);
  EXPECT_EQ(h.seconds, 1765000000u);
  EXPECT_EQ(h.micros, 123456u);
  EXPECT_EQ(h.wireLength, 60u);
  EXPECT_EQ(Bytes(data.begin(), data.end()), (Bytes{0xAA, 0xBB, 0xCC}));
  more = r->next(h, data);
  ASSERT_TRUE(more && *more);
  // Empty data does not mean the end, which only the false from the following call reports.
  EXPECT_EQ(data.size(), 0u);
  more = r->next(h, data);
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
}

TEST(PCAPFile, WriteErrorNamesTheFile) {
  // On Linux, writes to this device fail with "no space left", so the error path runs without
  // filling a disk.
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  // The path differs from the file really opened, which shows that the writer takes the name in
  // its message from this argument.
  PCAPFileWriter w(fd, "/x/capture.pcap");
  auto st = w.writeRecord({1, 2, 3, 3}, Bytes{1, 2, 3});
  ::close(fd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "write /x/capture.pcap: no space left on device");
}

TEST(PCAPFile, ReaderOnOtherFiles) {
  TempDir dir;
  // Big-endian, nanosecond timestamps, one record of 2 bytes.
  const Bytes bigNanos = {0xA1, 0xB2, 0x3C, 0x4D, 0,    2,    0, 4, 0, 0,   0, 0, 0,    0,
                          0,    0,    0,    0,    0xFF, 0xFF, 0, 0, 0, 101, 0, 0, 0,    9,
                          0x3B, 0x9A, 0xC9, 0xFF, 0,    0,    0, 2, 0, 0,   0, 2, 0x45, 0x00};
  test::writeFile(dir / "be.pcap", std::string(bigNanos.begin(), bigNanos.end()));
  auto r = PCAPFileReader::open((dir / "be.pcap").string());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->bigEndian());
  EXPECT_EQ(r->magic(), kPCAPMagicNanos);
  EXPECT_EQ(r->versionMajor(), 2);
  EXPECT_EQ(r->versionMinor(), 4);
  EXPECT_EQ(r->snapshotLength(), 65535u);
  EXPECT_EQ(r->linkType(), 101u);
  PCAPRecordHeader h;
  std::span<const uint8_t> data;
  auto more = r->next(h, data);
  ASSERT_TRUE(more && *more);
  EXPECT_EQ(h.seconds, 9u);
  // The fraction field comes back unscaled, so micros holds nanoseconds here. A caller has to look
  // at magic() to know the unit.
  EXPECT_EQ(h.micros, 999999999u);
  EXPECT_EQ(data.size(), 2u);

  // Each case fills in one of the two errors: the file is refused at open, or it opens and the
  // first next() fails.
  struct Bad {
    std::string name;
    Bytes bytes;
    std::string openError, nextError;
  };
  Bytes header = pcapGlobalHeader(64, 1);
  Bytes cutRecord = header;
  // The record announces 10 bytes and has 3.
  test::append(cutRecord, {1, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 1, 2, 3});
  Bytes cutHeader = header;
  // Five bytes of a 16-byte record header. A partial header must be an error and not pass for the
  // end of the file.
  test::append(cutHeader, {1, 0, 0, 0, 0});
  Bytes huge = header;
  // Both lengths read as 0x10000000, about 268 million. No data follows, yet the expected error is
  // the bound and not "short record", so the length has to be checked before the data is read.
  test::append(huge, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10});
  const std::vector<Bad> bad = {
      {"empty", {}, "short global header", ""},
      {"not a capture file", Bytes(24, 7), "not a capture file", ""},
      {"record cut short", cutRecord, "", "short record"},
      {"record header cut short", cutHeader, "", "short record header"},
      {"record over the bound", huge, "", "record longer than 262144"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    const auto p = dir / (b.name + ".pcap");
    test::writeFile(p, std::string(b.bytes.begin(), b.bytes.end()));
    auto rr = PCAPFileReader::open(p.string());
    if (!b.openError.empty()) {
      ASSERT_FALSE(rr);
      EXPECT_EQ(rr.error().message, "read " + p.string() + ": " + b.openError);
      // There is no reader to go on with after a failed open.
      continue;
    }
    ASSERT_TRUE(rr);
    auto n = rr->next(h, data);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "read " + p.string() + ": " + b.nextError);
  }
}

}  // namespace
}  // namespace tessivar

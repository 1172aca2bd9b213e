#include "daemon/capture/capture_run.h"

#include <algorithm>
#include <chrono>

#include "base/unique_fd.h"
#include "daemon/capture/capture_device.h"
#include "daemon/capture/capture_limits.h"
#include "daemon/capture/capture_output.h"
#include "daemon/capture/packet_decoder.h"
#include "daemon/capture/pcap_file.h"

namespace tessivar {

CaptureStartResult captureResult(bool available, const std::string& device, const std::string& path,
                                 int64_t packets, int64_t bytes,
                                 const protocol::WallTime& startedAt,
                                 const std::optional<CaptureSummary>& summary) {
  CaptureStartResult r;
  r.available = available;
  r.interface = device;
  r.path = path;
  r.packets = packets;
  r.bytes = bytes;
  r.startedAt = startedAt;
  r.completedAt = protocol::nowLocal();
  const int64_t nanos = (r.completedAt.unixSeconds - startedAt.unixSeconds) * 1'000'000'000 +
                        (r.completedAt.nanos - startedAt.nanos);
  r.durationSeconds = static_cast<double>(nanos) / 1e9;
  if (summary) r.summary = summary->toJSON();
  return r;
}

Result<CaptureStartResult> runCapture(const CancelToken& parent, const CaptureStartRequest& req,
                                      platform::CaptureSystem& system,
                                      const CaptureOutputPathFn& outputPath,
                                      CaptureRunReport* report) {
  using Steady = std::chrono::steady_clock;
  const protocol::WallTime startedAt = protocol::nowLocal();
  const Steady::time_point start = Steady::now();
  CancelSource call(parent, start + kCaptureCallBudget);
  const CancelToken ctx = call.token();

  auto device = captureDevice(req.interface, system);
  if (!device) return device.error();

  const CaptureLimits limits =
      effectiveCaptureLimits(req.durationSeconds, req.maxPackets, req.snapshotLength);

  auto opened = system.openLive(*device, limits.snapshotLength, true, kCaptureReadWait);
  if (!opened) return opened.error().wrap("capture requires elevated privileges (BPF access)");
  platform::CaptureHandle& handle = **opened;

  if (!req.bpf.empty()) {
    if (req.bpf.size() > kCaptureMaxFilterLength) return Error("BPF filter too long");
    if (auto st = handle.setFilter(req.bpf); !st) return st.error();
  }

  auto path = outputPath(startedAt);
  if (!path) return path.error();
  auto fd = createCaptureFile(*path);
  if (!fd) return fd.error();
  UniqueFd closeFile(*fd);
  PCAPFileWriter file(*fd, *path);

  const int linkType = handle.linkType();
  if (auto st =
          file.writeHeader(static_cast<uint32_t>(limits.snapshotLength), fileLinkType(linkType));
      !st) {
    return st.error();
  }

  const Steady::time_point deadline = start + limits.duration;
  CaptureAccumulator summary;
  int64_t packets = 0;
  int64_t bytes = 0;
  // A cancellation ends the current wait at once; the registration goes
  // before the handle does.
  CancelRegistration wakeOnCancel = ctx.onCancel([&handle] { handle.wake(); });

  for (;;) {
    const Steady::time_point now = Steady::now();
    if (packets >= limits.maxPackets || now >= deadline) break;
    if (ctx.cancelled()) return Error(ctx.errorText());

    const auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const auto wait = std::min<std::chrono::milliseconds>(kCaptureReadWait, untilDeadline);
    platform::CapturedPacket pkt;
    std::string readError;
    switch (handle.next(wait, pkt, readError)) {
      case platform::CaptureRead::packet: {
        const std::span<const uint8_t> data(pkt.data, pkt.capturedLength);
        PCAPRecordHeader rec;
        rec.seconds = static_cast<uint32_t>(pkt.seconds);
        rec.micros = static_cast<uint32_t>(pkt.micros);
        rec.capturedLength = pkt.capturedLength;
        rec.wireLength = pkt.wireLength;
        if (auto st = file.writeRecord(rec, data); !st) return st.error();
        summary.observe(data, linkType);
        ++packets;
        bytes += pkt.capturedLength;
        break;
      }
      case platform::CaptureRead::timeout:
        break;
      case platform::CaptureRead::error:
        return Error(readError);
    }
  }
  if (report != nullptr) report->stats = handle.stats();
  return captureResult(true, *device, *path, packets, bytes, startedAt, summary.summary());
}

}  // namespace tessivar

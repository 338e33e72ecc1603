// The file the wire trace appends to, one part per system (trace_posix.cpp, trace_windows.cpp):
// opened without waiting for a reader and without following a link where others could have put
// it, written a whole line at a time or not at all, never waiting. The rules for when it turns over
// live in trace.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace devtrace {

// Now, in UTC, from the calendar of <chrono> (gmtime's one buffer is shared by threads):
// "2026-12-21T15:04:28Z", or "2026-12-21T15:04:28.123Z" with the milliseconds.
std::string UtcNow(bool withMilliseconds = false);

class TraceFile {
  public:
    TraceFile();
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Opens `path` for appending, creating it; false with why not, a phrase naming no file.
    bool Open(const std::string& path, std::string& why);
    void Close();
    bool IsOpen() const;
    // Whether it is a file on a disk, which turns over; not a FIFO or a device.
    bool IsDiskFile() const;
    // Whether the path still names the open file: another program may have moved it aside, or
    // the user removed it.
    bool StillNamed() const;
    std::int64_t Size() const;
    // Between programs that turn over the same file; never waits: false when another holds it.
    bool TryLock();
    void Unlock();
    // FILE becomes FILE.1, replacing an older FILE.1; the open file stays open.
    bool MoveAside(std::string& why);
    // All of `line` in one write, or false with why.
    bool Write(const std::string& line, std::string& why);

  private:
    // What the system's own part keeps of the open file (trace_posix.cpp, trace_windows.cpp).
    struct Own;
    std::unique_ptr<Own> own_;
    std::string path_;
};

// FILE as the trace keeps it: opened at the first line, opened again when it was moved aside or
// removed, turned over into FILE.1 before a line would take it past `limit` bytes.
class TraceLog {
  public:
    TraceLog(std::string path, std::int64_t limit) : path_(std::move(path)), limit_(limit) {}
    // False with why when the line could not be written whole; the caller gives up then.
    bool Append(const std::string& line, std::string& why);

  private:
    bool TurnOver(std::int64_t bytes, std::string& why);

    TraceFile file_;
    std::string path_;
    std::int64_t limit_;
};

}  // namespace devtrace

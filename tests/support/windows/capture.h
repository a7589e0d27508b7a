// Test support: real pipes standing in for standard output and input.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"

// Captures what the code under test writes to standard output while alive.
class StdoutCapture {
public:
    StdoutCapture() {
        saved_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
        if (!::CreatePipe(&read_end_, &write_end_, nullptr, 1 << 20)) std::abort();
        ::SetStdHandle(STD_OUTPUT_HANDLE, write_end_);
    }
    ~StdoutCapture() {
        ::SetStdHandle(STD_OUTPUT_HANDLE, saved_);
        ::CloseHandle(write_end_);
        ::CloseHandle(read_end_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far.
    std::string text() {
        char buf[4096];
        DWORD ready = 0;
        DWORD n = 0;
        while (::PeekNamedPipe(read_end_, nullptr, 0, nullptr, &ready, nullptr) && ready > 0 &&
               ::ReadFile(read_end_, buf, sizeof buf, &n, nullptr) && n > 0) {
            captured_.append(buf, n);
        }
        return captured_;
    }

private:
    HANDLE saved_ = nullptr;
    HANDLE read_end_ = nullptr;
    HANDLE write_end_ = nullptr;
    std::string captured_;
};

// A reader over a real pipe that holds `bytes` and then ends. A thread
// writes them, so that they may be more than the pipe holds.
inline platform::InputReader reader_over_pipe(std::string_view bytes) {
    HANDLE read_end;
    HANDLE write_end;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) std::abort();
    std::thread([write_end, data = std::string(bytes)] {
        DWORD n;
        for (std::size_t done = 0; done < data.size(); done += n) {
            if (!::WriteFile(write_end, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr)) break;
        }
        ::CloseHandle(write_end);
    }).detach();
    platform::InputReader in;
    in.source = platform::File{reinterpret_cast<std::intptr_t>(read_end)};
    return in;
}

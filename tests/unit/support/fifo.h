// Feeding a reader through a FIFO, so that it meets a stream that cannot
// seek or tell its size.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vork_test {

// Runs `read` on a FIFO at `path` while a thread writes `bytes` into it, so
// the reader meets a stream that cannot seek or tell its size. A reader
// that stops early makes the writer's write fail (SIGPIPE is ignored).
// `bytes`: anything with data() and size() (a byte vector, a string).
template <typename Bytes, typename Read>
auto through_fifo(const std::string& path, const Bytes& bytes, Read read) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(fd);
    });
    auto result = read();
    writer.join();
    std::signal(SIGPIPE, previous);
    unlink(path.c_str());
    return result;
}

}  // namespace vork_test

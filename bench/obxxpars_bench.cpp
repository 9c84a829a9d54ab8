// Throughput and memory of obxxpars.so's client on large transfers through a loopback fake machine:
// ZebHttpSaveToFile of a large reply, and a POST of a large file. The fake runs in a child process,
// so that the peak resident memory measured here is the client's alone; it should stay near the
// 512 KiB piece size, not grow with the transfer: the goal is at most 1 MiB (two pieces) over the
// resident memory at the transfer's start. The download rate is bounded by the fake, which
// copies and sends the whole reply itself; the upload rate is the client's own.
//
//   obxxpars_bench [--size-mib N] [--gib]     (default 256 MiB; --gib: 1 GiB)
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "fakemachine/server.h"
#include "obxxpars/obxxpars.h"
#include "platform/dynlib.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPeakGoalMiB = 1.0;

// VmHWM of this process in KiB; ResetPeak starts the high-water mark afresh.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The fake in a child: the first connection gets `replySize` bytes, every later one a small XML
// reply. It writes its port to the parent and ends when the parent closes its end of `toChild`.
pid_t StartFake(std::uint64_t replySize, const int (&toParent)[2], const int (&toChild)[2]) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::close(toParent[0]);
    ::close(toChild[1]);
    const int portOut = toParent[1], stopIn = toChild[0];
    {
        fakemachine::Options options;
        options.captureLimit = 0;  // count the uploaded bytes, keep none
        options.holdLimit = std::chrono::hours(1);
        fakemachine::Server server(options);
        fakemachine::Reply big;
        big.headers = {{"Content-Type", "application/octet-stream"},
                       {"Content-Length", std::to_string(replySize)}};
        big.body.assign(replySize, 'R');
        server.QueueReply(std::move(big));
        server.SetReply(fakemachine::Reply::Xml("<A>ok</A>"));
        const std::uint16_t port = server.Port();
        (void)!::write(portOut, &port, sizeof port);
        char ignored;
        while (::read(stopIn, &ignored, 1) > 0) {
        }
    }
    ::_exit(0);
}

void Report(const char* what, std::uint64_t bytes, Clock::duration took, long baseKiB) {
    const double seconds = std::chrono::duration<double>(took).count();
    const double overMiB = (PeakKiB() - baseKiB) / 1024.0;
    std::printf("%-28s %8.1f MiB in %7.3f s = %8.1f MB/s   peak RSS %7.1f MiB (%+.1f MiB over the start) ",
                what, bytes / 1048576.0, seconds, bytes / 1e6 / seconds, PeakKiB() / 1024.0, overMiB);
    bench::Verdict(overMiB, kPeakGoalMiB);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 256ull << 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gib") == 0) {
            size = 1ull << 30;
        } else if (std::strcmp(argv[i], "--size-mib") == 0 && i + 1 < argc) {
            size = std::stoull(argv[++i]) << 20;
        } else {
            std::fprintf(stderr, "usage: %s [--size-mib N] [--gib]\n", argv[0]);
            return 2;
        }
    }

    char folderTemplate[] = "/tmp/obxxpars-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const std::filesystem::path folder = folderTemplate;

    int toParent[2], toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) return 1;
    const pid_t fake = StartFake(size, toParent, toChild);
    ::close(toParent[1]);
    ::close(toChild[0]);
    std::uint16_t port = 0;
    if (::read(toParent[0], &port, sizeof port) != sizeof port) return 1;

    int status = 1;
    {
        platform::DynLib lib(obxxpars::kLibraryName, obxxpars::kOrdinals);
        if (!lib.IsLoaded()) {
            std::fprintf(stderr, "%s\n", lib.LoadError().c_str());
            return 1;
        }
        using namespace obxxpars;
        const auto create = lib.Function<ZebHttpCreateFn>(std::uint16_t{37});
        const auto destroy = lib.Function<ZebHttpDestroyFn>(std::uint16_t{38});
        const auto lastError = lib.Function<ZebHttpGetLastErrorFn>(std::uint16_t{39});
        const auto open = lib.Function<ZebHttpOpenFn>(std::uint16_t{43});
        const auto close = lib.Function<ZebHttpCloseFn>(std::uint16_t{44});
        const auto request = lib.Function<ZebHttpRequestFn>(std::uint16_t{45});
        const auto save = lib.Function<ZebHttpSaveToFileFn>(std::uint16_t{48});
        const auto post = lib.Function<ZebHttpPostFn>(std::uint16_t{42});
        static const char* const names[] = {"A", nullptr};
        void* doc = lib.Function<ZebXmlCreateFn>(std::uint16_t{2})(names);
        void* client = create("127.0.0.1");

        // A reply saved to a file.
        const std::string saved = (folder / "reply.bin").string();
        const long base = ResidentKiB();
        ResetPeak();
        auto start = Clock::now();
        bool ok = open(client, port) && request(client, 1, "/large", nullptr) && save(client, saved.c_str());
        const auto took = Clock::now() - start;
        close(client);
        if (ok && std::filesystem::file_size(saved) == size) {
            Report("ZebHttpSaveToFile", size, took, base);
        } else {
            std::fprintf(stderr, "ZebHttpSaveToFile failed: %d\n", lastError(client));
        }
        std::filesystem::remove(saved);

        // A file posted as the body.
        const std::string upload = (folder / "upload.bin").string();
        {
            const int fd = ::open(upload.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            std::string block(1 << 20, 'U');
            for (std::uint64_t done = 0; fd >= 0 && done < size; done += block.size())
                (void)!::write(fd, block.data(), std::min<std::uint64_t>(block.size(), size - done));
            if (fd >= 0) ::close(fd);
        }
        lib.Function<ZebXmlSetFileFn>(std::uint16_t{13})(doc, upload.c_str());
        const long postBase = ResidentKiB();
        ResetPeak();
        start = Clock::now();
        const bool posted = post(client, port, "/upload", doc);
        const auto postTook = Clock::now() - start;
        if (posted) {
            Report("POST of a file", size, postTook, postBase);
            status = ok ? 0 : 1;
        } else {
            std::fprintf(stderr, "POST failed: %d\n", lastError(client));
        }
        std::filesystem::remove(upload);
        destroy(client);
        lib.Function<ZebXmlDestroyFn>(std::uint16_t{3})(doc);
    }

    ::close(toChild[1]);
    ::waitpid(fake, nullptr, 0);
    std::filesystem::remove_all(folder);
    return status;
}

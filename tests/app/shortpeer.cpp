// A small peer for the tests that name programs by their sockets, copied
// under names of the test's choosing:
//   tcp-serve PORT       accept connections forever, read each to its end
//   udp-echo PORT        send each datagram back, forever
//   tcp-ask ADDR PORT [held | MS]   connect, send a line, read to the end, exit
//   udp-ask ADDR PORT [held | MS]   send a datagram, wait for the answer, exit
// Held, an asker keeps its socket open past the exchange until it reads a
// line on its standard input; given a number, for that many milliseconds.
// The servers write "ready" once they listen, the askers their own port, by
// which the test finds their rows; every error exits with 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

sockaddr_in addressOf(const char *address, const char *port)
{
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (inet_pton(AF_INET, address, &end.sin_addr) != 1)
        std::exit(1);
    return end;
}

int boundSocket(int type, const char *port)
{
    const int s = socket(AF_INET, type, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in end = addressOf("0.0.0.0", port);
    if (s < 0 || bind(s, reinterpret_cast<const sockaddr *>(&end), sizeof end) != 0)
        std::exit(1);
    return s;
}

void announceReady()
{
    std::puts("ready");
    std::fflush(stdout);
}

void drain(int s)
{
    char buffer[512];
    while (read(s, buffer, sizeof buffer) > 0) { }
}

int serveTcp(const char *port)
{
    const int listener = boundSocket(SOCK_STREAM, port);
    if (listen(listener, 16) != 0)
        return 1;
    announceReady();
    for (;;) {
        const int s = accept(listener, nullptr, nullptr);
        if (s < 0)
            continue;
        drain(s);
        close(s);
    }
}

int echoUdp(const char *port)
{
    const int s = boundSocket(SOCK_DGRAM, port);
    announceReady();
    for (;;) {
        char buffer[512];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (got >= 0)
            sendto(s, buffer, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr *>(&from), length);
    }
}

// How long an asker keeps its socket after the exchange.
struct Hold
{
    bool untilInput = false;
    int milliseconds = 0;
};

void keep(const Hold &hold)
{
    char c = 0;
    while (hold.untilInput && read(STDIN_FILENO, &c, 1) == 1 && c != '\n') { }
    if (hold.milliseconds > 0)
        poll(nullptr, 0, hold.milliseconds);
}

Hold holdOf(int argc, char **argv)
{
    if (argc != 5)
        return {};
    if (std::strcmp(argv[4], "held") == 0)
        return {true, 0};
    char *end = nullptr;
    const long milliseconds = std::strtol(argv[4], &end, 10);
    if (*end != '\0' || milliseconds < 0 || milliseconds > 60000)
        std::exit(1);
    return {false, int(milliseconds)};
}

int connected(int type, const char *address, const char *port)
{
    const int s = socket(AF_INET, type, 0);
    const sockaddr_in end = addressOf(address, port);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr *>(&end), sizeof end) != 0)
        std::exit(1);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&own), &length) != 0)
        std::exit(1);
    std::printf("%u\n", ntohs(own.sin_port));
    std::fflush(stdout);
    return s;
}

int askTcp(const char *address, const char *port, const Hold &hold)
{
    const int s = connected(SOCK_STREAM, address, port);
    static const char line[] = "hello\n";
    if (write(s, line, sizeof line - 1) != sizeof line - 1)
        return 1;
    keep(hold);
    if (shutdown(s, SHUT_WR) != 0)
        return 1;
    drain(s);
    return 0;
}

int askUdp(const char *address, const char *port, const Hold &hold)
{
    const int s = connected(SOCK_DGRAM, address, port);
    static const char line[] = "hello\n";
    if (send(s, line, sizeof line - 1, 0) != sizeof line - 1)
        return 1;
    pollfd answer{s, POLLIN, 0};
    char buffer[512];
    if (poll(&answer, 1, 5000) != 1 || recv(s, buffer, sizeof buffer, 0) <= 0)
        return 1;
    keep(hold);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "tcp-serve") == 0)
        return serveTcp(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "udp-echo") == 0)
        return echoUdp(argv[2]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "tcp-ask") == 0)
        return askTcp(argv[2], argv[3], holdOf(argc, argv));
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "udp-ask") == 0)
        return askUdp(argv[2], argv[3], holdOf(argc, argv));
    return 1;
}

/*
 * Runs a small DNS server on a loopback UDP port that answers PTR questions from per-address
 * scripts, for use by resolver tests. The test thread scripts replies and reads query and answer
 * counters; a worker thread started by the constructor polls the socket, replies and keeps the
 * tally. A mutex guards the scripts, the counters and the unscripted-reply setting, which both
 * threads touch. The list of delayed answers is touched only on the worker thread. Scripts and
 * counters are keyed by the reverse query name built from an address, so a script set before a
 * query is found by the name the query carries.
 */
#include "testdnsserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t headerSize = 12;
constexpr std::uint16_t typePtr = 12;
constexpr std::uint16_t classIn = 1;
constexpr std::uint16_t flagResponse = 0x8000;
constexpr std::uint16_t flagRecursionDesired = 0x0100;
constexpr std::uint16_t flagRecursionAvailable = 0x0080;
constexpr std::uint16_t rcodeNxdomain = 3;
constexpr std::uint32_t answerTtl = 60;

// Reads big-endian fields from a received datagram; any read past its end
// fails the whole reader.
class PacketReader
{
public:
    PacketReader(const std::uint8_t *data, std::size_t size) : data(data), size(size) {}

    bool ok() const { return good; }
    std::size_t position() const { return pos; }

    // Once a read fails, every later read returns 0 and the reader stays failed, so a caller may
    // read the whole header and check ok() once at the end.
    std::uint8_t byte()
    {
        if (!good || pos >= size) {
            good = false;
            return 0;
        }
        return data[pos++];
    }

    std::uint16_t word()
    {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>((high << 8) | byte());
    }

    // A question name as lower-case dotted text; compression is refused.
    std::string name()
    {
        std::string text;
        // A length byte above 63 fails the reader; compression pointers start at 0xC0 (192), so
        // they are refused this way, and a label running past the datagram is refused too.
        for (std::uint8_t length = byte(); good && length != 0; length = byte()) {
            if (length > 63 || pos + length > size) {
                good = false;
                break;
            }
            if (!text.empty())
                text += '.';
            for (std::uint8_t i = 0; i < length; ++i)
                text += static_cast<char>(std::tolower(data[pos++]));
        }
        return text;
    }

private:
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos = 0;
    bool good = true;
};

void appendWord(std::vector<std::uint8_t> &packet, std::uint16_t value)
{
    packet.push_back(static_cast<std::uint8_t>(value >> 8));
    packet.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// Turns dotted text into DNS wire labels: "a.b" becomes 1 'a' 1 'b' 0, each label preceded by its
// length and the whole ended by a zero byte.
std::vector<std::uint8_t> encodeName(const std::string &name)
{
    std::vector<std::uint8_t> encoded;
    std::size_t begin = 0;
    while (begin <= name.size()) {
        const std::size_t dot = std::min(name.find('.', begin), name.size());
        encoded.push_back(static_cast<std::uint8_t>(dot - begin));
        encoded.insert(encoded.end(), name.begin() + static_cast<std::ptrdiff_t>(begin),
                       name.begin() + static_cast<std::ptrdiff_t>(dot));
        begin = dot + 1;
    }
    encoded.push_back(0);
    return encoded;
}

// "2001:db8::1" becomes "1.0.0.0. ... .8.b.d.0.1.0.0.2.ip6.arpa", nibbles lowest first.
std::string reverseIpv6QueryName(const in6_addr &address)
{
    static const char digits[] = "0123456789abcdef";
    std::string name;
    // Walks the bytes from last to first, writing each byte's low nibble before its high one, so a
    // final byte 0x01 yields "1.0." at the front of the name.
    for (int i = 15; i >= 0; --i) {
        const std::uint8_t byte = address.s6_addr[i];
        name += digits[byte & 0x0f];
        name += '.';
        name += digits[byte >> 4];
        name += '.';
    }
    return name + "ip6.arpa";
}

// "10.0.0.25" becomes "25.0.0.10.in-addr.arpa"; IPv6 addresses as above.
std::string reverseQueryName(const std::string &address)
{
    in6_addr ipv6{};
    // Anything inet_pton accepts as IPv6 takes the nibble form; all other text is split on dots
    // without being checked as IPv4.
    if (inet_pton(AF_INET6, address.c_str(), &ipv6) == 1)
        return reverseIpv6QueryName(ipv6);
    std::string name = "in-addr.arpa";
    std::size_t begin = 0;
    while (true) {
        const std::size_t dot = std::min(address.find('.', begin), address.size());
        name = address.substr(begin, dot - begin) + '.' + name;
        if (dot == address.size())
            return name;
        begin = dot + 1;
    }
}

// The reply header and the question copied from the query.
std::vector<std::uint8_t> replyStart(const std::uint8_t *query, std::size_t questionEnd,
                                     std::uint16_t flags, std::uint16_t answerCount)
{
    // Copies the two-byte query id so the client can match the reply to its query.
    std::vector<std::uint8_t> packet(query, query + 2);
    appendWord(packet, flags);
    appendWord(packet, 1);
    appendWord(packet, answerCount);
    appendWord(packet, 0);
    appendWord(packet, 0);
    // The question is copied from its start at byte 12 up to questionEnd, the reader's position
    // after the question's class.
    packet.insert(packet.end(), query + headerSize, query + questionEnd);
    return packet;
}

void appendPtrAnswer(std::vector<std::uint8_t> &packet, const std::string &name)
{
    const std::vector<std::uint8_t> target = encodeName(name);
    // A compression pointer to offset 12, where the copied question name starts, so the answer's
    // owner name is not written out again.
    appendWord(packet, 0xc000 | headerSize); // the question's name
    appendWord(packet, typePtr);
    appendWord(packet, classIn);
    // The 32-bit TTL goes out as two big-endian words, high half first.
    appendWord(packet, static_cast<std::uint16_t>(answerTtl >> 16));
    appendWord(packet, static_cast<std::uint16_t>(answerTtl & 0xffff));
    // The data length is the size of the encoded target name.
    appendWord(packet, static_cast<std::uint16_t>(target.size()));
    packet.insert(packet.end(), target.begin(), target.end());
}

} // namespace

TestDnsServer::TestDnsServer(std::uint16_t wantedPort)
{
    // The worker thread starts only after both the socket and the wake pipe exist, so isListening
    // stays false when either step failed and errorText says why.
    if (!openSocket(wantedPort))
        return;
    if (pipe2(wakeFds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    thread = std::thread(&TestDnsServer::serve, this);
}

TestDnsServer::~TestDnsServer()
{
    if (thread.joinable()) {
        const char stop = 's';
        // One byte on the wake pipe ends serve's loop; the write is retried on EINTR so the join
        // below cannot wait forever.
        while (write(wakeFds[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread.join();
    }
    // The descriptors are closed only after the join, so the worker never polls a closed
    // descriptor.
    for (int fd : {socketFd, wakeFds[0], wakeFds[1]})
        if (fd >= 0)
            close(fd);
}

bool TestDnsServer::isListening() const
{
    return thread.joinable();
}

const std::string &TestDnsServer::errorText() const
{
    return error;
}

std::string TestDnsServer::serverAddress() const
{
    return "127.0.0.1:" + std::to_string(port);
}

void TestDnsServer::answerName(const std::string &address, const std::string &name)
{
    setScript(address, Script{Reply::Name, name, std::chrono::milliseconds(0)});
}

void TestDnsServer::answerNameAfter(const std::string &address, const std::string &name,
                                    std::chrono::milliseconds delay)
{
    setScript(address, Script{Reply::Name, name, delay});
}

void TestDnsServer::answerNxdomain(const std::string &address)
{
    setScript(address, Script{Reply::Nxdomain, {}, std::chrono::milliseconds(0)});
}

void TestDnsServer::neverAnswer(const std::string &address)
{
    setScript(address, Script{Reply::Silence, {}, std::chrono::milliseconds(0)});
}

void TestDnsServer::neverAnswerUnscripted()
{
    std::lock_guard<std::mutex> guard(lock);
    unscriptedReply = Reply::Silence;
}

int TestDnsServer::queriesFor(const std::string &address) const
{
    return countFor(queryCounts, address);
}

int TestDnsServer::totalQueries() const
{
    std::lock_guard<std::mutex> guard(lock);
    return queryTotal;
}

int TestDnsServer::answersSentFor(const std::string &address) const
{
    return countFor(answerCounts, address);
}

int TestDnsServer::countFor(const std::map<std::string, int> &counts,
                            const std::string &address) const
{
    std::lock_guard<std::mutex> guard(lock);
    // Looks the address up by its reverse query name, so an address never asked reads as 0 rather
    // than adding an entry.
    const auto found = counts.find(reverseQueryName(address));
    return found == counts.end() ? 0 : found->second;
}

bool TestDnsServer::openSocket(std::uint16_t wantedPort)
{
    socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A wanted port of 0 lets the kernel choose a free port; getsockname then reads back the port
    // actually bound.
    local.sin_port = htons(wantedPort);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (socketFd < 0 || bind(socketFd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || getsockname(socketFd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        error = std::string("UDP socket on 127.0.0.1: ") + std::strerror(errno);
        return false;
    }
    port = ntohs(local.sin_port);
    return true;
}

void TestDnsServer::setScript(const std::string &address, Script script)
{
    std::lock_guard<std::mutex> guard(lock);
    scripts[reverseQueryName(address)] = std::move(script);
}

void TestDnsServer::serve()
{
    // Index 0 is the DNS socket and index 1 the wake pipe; the poll timeout comes from the
    // earliest delayed answer, and -1 waits until a datagram or a stop request.
    pollfd watched[2] = {{socketFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
    while (true) {
        if (poll(watched, 2, millisecondsToNextDueAnswer()) < 0) {
            if (errno != EINTR)
                return;
            continue;
        }
        // Any event on the wake pipe ends the thread, even when a query is waiting.
        if (watched[1].revents)
            return;
        if (watched[0].revents & POLLIN)
            handleQuery();
        // Runs after every wake-up, so a timeout with no incoming query still sends answers that
        // have come due.
        sendDueAnswers();
    }
}

void TestDnsServer::handleQuery()
{
    std::uint8_t query[4096];
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t received = recvfrom(socketFd, query, sizeof query, 0,
                                      reinterpret_cast<sockaddr *>(&peer), &peerLength);
    // Datagrams shorter than a header, and failed receives, are dropped without a reply or a
    // count.
    if (received < static_cast<ssize_t>(headerSize))
        return;

    PacketReader reader(query, static_cast<std::size_t>(received));
    reader.word(); // id
    const std::uint16_t queryFlags = reader.word();
    // Only a query (response bit clear) with exactly one question is considered.
    if (reader.word() != 1 || (queryFlags & flagResponse))
        return;
    // Skips the answer, authority and additional counts.
    for (int skipped = 0; skipped < 3; ++skipped)
        reader.word();
    const std::string queryName = reader.name();
    reader.word(); // type
    reader.word(); // class
    if (!reader.ok())
        return;

    Script script;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Counted before the reply is chosen, so queries met with silence or NXDOMAIN still show
        // up in the totals.
        ++queryTotal;
        ++queryCounts[queryName];
        const auto found = scripts.find(queryName);
        if (found != scripts.end())
            script = found->second;
        else
            script.reply = unscriptedReply;
    }

    // Marks the reply as a response offering recursion and echoes the query's recursion-desired
    // bit.
    const std::uint16_t flags = static_cast<std::uint16_t>(
        flagResponse | flagRecursionAvailable | (queryFlags & flagRecursionDesired));
    switch (script.reply) {
    case Reply::Silence:
        return;
    case Reply::Nxdomain:
        // The NXDOMAIN rcode sits in the low four bits of the flags word and the reply carries no
        // answer.
        sendAnswer(replyStart(query, reader.position(), flags | rcodeNxdomain, 0), peer, queryName);
        return;
    case Reply::Name: {
        std::vector<std::uint8_t> packet = replyStart(query, reader.position(), flags, 1);
        appendPtrAnswer(packet, script.name);
        // A delayed answer is queued without the lock because only this thread reads or writes
        // delayedAnswers.
        if (script.delay.count() > 0)
            delayedAnswers.push_back({std::chrono::steady_clock::now() + script.delay,
                                      std::move(packet), peer, queryName});
        else
            sendAnswer(packet, peer, queryName);
        return;
    }
    }
}

void TestDnsServer::sendAnswer(const std::vector<std::uint8_t> &packet, const sockaddr_in &peer,
                               const std::string &queryName)
{
    // Counted first, so a client that has the answer also sees it counted.
    {
        std::lock_guard<std::mutex> guard(lock);
        ++answerCounts[queryName];
    }
    sendto(socketFd, packet.data(), packet.size(), 0,
           reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
}

void TestDnsServer::sendDueAnswers()
{
    const auto now = std::chrono::steady_clock::now();
    // The stable partition moves answers not yet due to the front and keeps their order; the due
    // tail, including any whose time equals now, is sent in the order queued and then erased.
    const auto due = std::stable_partition(delayedAnswers.begin(), delayedAnswers.end(),
                                           [now](const DelayedAnswer &a) { return a.due > now; });
    for (auto answer = due; answer != delayedAnswers.end(); ++answer)
        sendAnswer(answer->packet, answer->peer, answer->queryName);
    delayedAnswers.erase(due, delayedAnswers.end());
}

int TestDnsServer::millisecondsToNextDueAnswer() const
{
    if (delayedAnswers.empty())
        return -1;
    const auto next = std::min_element(delayedAnswers.begin(), delayedAnswers.end(),
                                       [](const DelayedAnswer &a, const DelayedAnswer &b) {
                                           return a.due < b.due;
                                       })->due;
    // Rounding up keeps poll from waking just before the due time and spinning: 1.2 ms left gives
    // a 2 ms timeout, and an overdue answer gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

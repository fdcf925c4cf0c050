#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A DNS server for tests on 127.0.0.1 at a free UDP port (or the port asked
// for), run on a thread of its own; its socket belongs to the network
// namespace of the thread that makes it. It answers reverse (PTR) queries as scripted per IPv4 or IPv6 address and
// counts the queries it gets. An address without a script gets NXDOMAIN
// unless neverAnswerUnscripted() was called.
// Host names are sent byte for byte, so hostile ones (tabs, line breaks,
// bytes above 127) reach the client; each label must stay within 63 bytes.
class TestDnsServer
{
public:
    explicit TestDnsServer(std::uint16_t wantedPort = 0);
    ~TestDnsServer();

    TestDnsServer(const TestDnsServer &) = delete;
    TestDnsServer &operator=(const TestDnsServer &) = delete;

    // False when the server could not start; errorText() says why.
    bool isListening() const;
    const std::string &errorText() const;
    // "127.0.0.1:<port>", the form ReverseLookupSettings::servers takes.
    std::string serverAddress() const;

    void answerName(const std::string &address, const std::string &name);
    void answerNameAfter(const std::string &address, const std::string &name,
                         std::chrono::milliseconds delay);
    void answerNxdomain(const std::string &address);
    void neverAnswer(const std::string &address);
    // Addresses without a script get no answer instead of NXDOMAIN.
    void neverAnswerUnscripted();

    int queriesFor(const std::string &address) const;
    int totalQueries() const;
    // Answers actually sent for address, the delayed ones once their time came.
    int answersSentFor(const std::string &address) const;

private:
    enum class Reply { Name, Nxdomain, Silence };
    struct Script
    {
        Reply reply = Reply::Nxdomain;
        std::string name;
        std::chrono::milliseconds delay{0};
    };
    struct DelayedAnswer
    {
        std::chrono::steady_clock::time_point due;
        std::vector<std::uint8_t> packet;
        sockaddr_in peer;
        std::string queryName;
    };

    bool openSocket(std::uint16_t wantedPort);
    void setScript(const std::string &address, Script script);
    void serve();
    void handleQuery();
    void sendAnswer(const std::vector<std::uint8_t> &packet, const sockaddr_in &peer,
                    const std::string &queryName);
    void sendDueAnswers();
    int millisecondsToNextDueAnswer() const;
    int countFor(const std::map<std::string, int> &counts, const std::string &address) const;

    int socketFd = -1;
    int wakeFds[2] = {-1, -1};
    std::uint16_t port = 0;
    std::string error;
    std::thread thread;
    std::vector<DelayedAnswer> delayedAnswers; // server thread only

    mutable std::mutex lock;
    std::map<std::string, Script> scripts;     // by lower-case in-addr.arpa name
    Reply unscriptedReply = Reply::Nxdomain;
    std::map<std::string, int> queryCounts;
    std::map<std::string, int> answerCounts;
    int queryTotal = 0;
};

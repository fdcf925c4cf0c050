#include "worker/remotecommand.h"

#include <cstdlib>
#include <sstream>

namespace {

const char scheme[] = "ssh://";

bool startsWith(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isPort(const std::string &text)
{
    // Digits only, so signs and blanks that strtol would skip are refused. The range refuses "0"
    // and "65536", and a number too large for long comes back clamped and is refused too.
    char *end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && *end == '\0'
        && port > 0 && port < 65536;
}

// "host", "host:port", "[v6]" or "[v6]:port".
bool splitHostAndPort(const std::string &text, RemoteAdapter &remote)
{
    std::string portText;
    // A bracketed IPv6 address may be followed only by ":" and a port. "[::1]:22" gives host ::1
    // and port 22, while "[::1]x", "[::1]:" and "[]" are refused.
    if (startsWith(text, "[")) {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return false;
        remote.host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] != ':')
            return false;
        portText = close + 1 < text.size() ? text.substr(close + 2) : std::string();
        if (close + 1 < text.size() && portText.empty())
            return false;
    } else {
        // Unbracketed, the first colon ends the host, so a bare IPv6 address such as fe80::1
        // fails: its port text ":1" is no port.
        const auto colon = text.find(':');
        remote.host = text.substr(0, colon);
        if (colon != std::string::npos) {
            portText = text.substr(colon + 1);
            if (portText.empty())
                return false;
        }
    }
    if (!portText.empty() && !isPort(portText))
        return false;
    remote.port = portText;
    return !remote.host.empty();
}

bool hasControlOrSpace(const std::string &text)
{
    for (const unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return true;
    return false;
}

// tcpdump's notes as it starts, and its counts as it ends.
bool isTcpdumpNote(const std::string &line)
{
    return startsWith(line, "tcpdump: listening on ") || startsWith(line, "tcpdump: verbose output suppressed")
        || startsWith(line, "listening on ") || endsWith(line, " captured") || endsWith(line, " received by filter")
        || endsWith(line, " dropped by kernel") || endsWith(line, " dropped by interface");
}

} // namespace

bool isRemoteAddress(const std::string &text)
{
    return startsWith(text, scheme);
}

bool parseRemoteAddress(const std::string &text, RemoteAdapter &remote, std::string &error)
{
    remote = RemoteAdapter();
    // sizeof scheme counts the terminating NUL, hence the minus one. Only the first slash ends the
    // authority, so the adapter name may itself hold slashes.
    const std::string rest = isRemoteAddress(text) ? text.substr(sizeof scheme - 1) : std::string();
    const auto slash = rest.find('/');
    if (rest.empty() || slash == std::string::npos || slash + 1 == rest.size()) {
        error = text + ": not a remote adapter; write ssh://[user@]host[:port]/adapter";
        return false;
    }
    remote.adapter = rest.substr(slash + 1);
    std::string authority = rest.substr(0, slash);
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
        remote.user = authority.substr(0, at);
        authority.erase(0, at + 1);
    }
    if (!splitHostAndPort(authority, remote) || (at != std::string::npos && remote.user.empty())) {
        error = text + ": not a remote adapter; write ssh://[user@]host[:port]/adapter";
        return false;
    }
    if (startsWith(remote.host, "-") || startsWith(remote.user, "-") || hasControlOrSpace(remote.host)
        || hasControlOrSpace(remote.user)) {
        error = text + ": a host or user name may not start with a dash or hold blanks";
        return false;
    }
    return true;
}

std::string remoteTitle(const RemoteAdapter &remote)
{
    return remote.host + ":" + remote.adapter;
}

std::string shellQuoted(const std::string &text)
{
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's turns
    // into 'it'\''s', and an empty text into ''.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// $SSH_CLIENT holds the client's address and port and the server's port, as
// the far side sees them; split without globbing, they stay data. The
// background reader holds a copy of standard input: its end, the local stop,
// ends tcpdump with SIGTERM, after which tcpdump writes its counts.
std::string remoteCaptureCommand(const std::string &adapter, bool promiscuous, int snapLength,
                                 const std::string &filter)
{
    std::string session = "not (tcp and host $1 and port $2 and port $3)";
    std::ostringstream command;
    // Without job control, a background job gets /dev/null as standard input, hence the copy on
    // descriptor 3 before tcpdump and the reader start. The filter reaches tcpdump through $f
    // inside double quotes, so it is never split or run as shell syntax. wait returns tcpdump's
    // own status.
    command << "set -f; set -- $SSH_CLIENT; "
            << "[ -n \"$3\" ] || { echo 'lynxet: the far side does not set SSH_CLIENT' >&2; exit 1; }; "
            << "f=" << shellQuoted(filter) << "; exec 3<&0; "
            << "tcpdump --immediate-mode -U -w - -s " << snapLength << (promiscuous ? "" : " -p") << " -i " << shellQuoted(adapter)
            << " \"" << session << (filter.empty() ? "" : " and ($f)") << "\" & p=$!; "
            << "(cat <&3; kill $p) >/dev/null 2>&1 & "
            << "wait $p";
    return command.str();
}

std::vector<std::string> sshArguments(const RemoteAdapter &remote, const std::vector<std::string> &extraOptions,
                                      const std::string &remoteCommand)
{
    // -T, -x and -a ask for no terminal, X11 or agent forwarding. A reply asked for every 5 s with
    // 3 missed allowed ends a dead connection after about 15 s. The trailing "--" keeps the host
    // from being read as an option.
    std::vector<std::string> arguments{"ssh", "-T", "-x", "-a",
                                       "-o", "BatchMode=yes",
                                       "-o", "ConnectTimeout=15",
                                       "-o", "ServerAliveInterval=5",
                                       "-o", "ServerAliveCountMax=3"};
    if (!remote.port.empty())
        arguments.insert(arguments.end(), {"-p", remote.port});
    if (!remote.user.empty())
        arguments.insert(arguments.end(), {"-l", remote.user});
    arguments.insert(arguments.end(), extraOptions.begin(), extraOptions.end());
    arguments.insert(arguments.end(), {"--", remote.host, remoteCommand});
    return arguments;
}

std::string remoteAdapterListCommand()
{
    return "tcpdump -D";
}

std::vector<std::string> adaptersInTcpdumpList(const std::string &output)
{
    std::istringstream lines(output);
    std::vector<std::string> adapters;
    for (std::string line; std::getline(lines, line);) {
        const auto dot = line.find('.');
        // Only lines that begin with digits and a dot are entries. The name runs to the first
        // blank after the dot, or to the line's end: "2.lo" gives "lo".
        if (dot == std::string::npos || dot == 0 || line.find_first_not_of("0123456789") != dot)
            continue;
        const std::string name = line.substr(dot + 1, line.find(' ', dot) - dot - 1);
        if (!name.empty())
            adapters.push_back(name);
    }
    return adapters;
}

std::string remoteFailureText(const std::string &errorOutput)
{
    std::istringstream lines(errorOutput);
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        // A trailing carriage return is dropped first so that the notes' endings still match.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || isTcpdumpNote(line))
            continue;
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

uint64_t remoteDropCount(const std::string &errorOutput)
{
    std::istringstream lines(errorOutput);
    uint64_t dropped = 0;
    for (std::string line; std::getline(lines, line);) {
        // Kernel and interface drops, singular or plural, are all added; strtoull reads the
        // leading count, so "12 packets dropped by kernel" adds 12.
        if (endsWith(line, " packets dropped by kernel") || endsWith(line, " packet dropped by kernel")
            || endsWith(line, " packets dropped by interface") || endsWith(line, " packet dropped by interface"))
            dropped += std::strtoull(line.c_str(), nullptr, 10);
    }
    return dropped;
}

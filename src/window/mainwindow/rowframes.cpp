/*
 * Copies the frames of a saved capture that a filter expression matches into a new pcap file, on a
 * worker thread. OfflineCapture wraps one libpcap offline handle and its compiled program, reached
 * through the loaded library's entry points, and frees both when it goes out of scope. save starts
 * at most one copy at a time. Its thread runs copyMatching, and when the thread ends the result is
 * emitted through saved on this object's thread. missingText says beforehand whether the library
 * offers the calls the copy needs.
 */
#include "window/rowframes.h"

#include "engine/keptframesfile.h"

#include <QThread>

#include <memory>

namespace {

// As large as a frame the library reads can be.
constexpr uint32_t copiedSnapshotLength = 262144;

// Holds a reference to the entry points, so they must outlive the wrapper. Every method except the
// constructor, isOpen and error expects an open handle.
class OfflineCapture
{
public:
    OfflineCapture(const CaptureEntryPoints &pcap, const std::string &path) : pcap(pcap)
    {
        // open_offline fills this when it fails. It is kept in openError because error() then has
        // no handle to ask.
        char error[PCAP_ERRBUF_SIZE] = "";
        handle = pcap.open_offline(path.c_str(), error);
        if (!handle)
            openError = error;
    }
    ~OfflineCapture()
    {
        if (compiled)
            pcap.freecode(&program);
        if (handle)
            pcap.close(handle);
    }
    OfflineCapture(const OfflineCapture &) = delete;
    OfflineCapture &operator=(const OfflineCapture &) = delete;

    bool isOpen() const { return handle != nullptr; }
    std::string error() const { return handle ? pcap.geterr(handle) : openError; }
    bool compile(const std::string &filter)
    {
        // Optimised (1), with no netmask known, since a saved file carries none. The flag also
        // tells the destructor whether there is a program to free.
        compiled = pcap.compile(handle, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
        return compiled;
    }
    int linkType() const { return pcap.datalink(handle); }
    // 1 with a frame, 0 at the end (PCAP_ERROR_BREAK), else an error.
    int next(pcap_pkthdr *&header, const u_char *&data)
    {
        const int result = pcap.next_ex(handle, &header, &data);
        return result == PCAP_ERROR_BREAK ? 0 : result;
    }
    bool matches(const pcap_pkthdr &header, const u_char *data) const
    {
        return pcap.offline_filter(&program, &header, data) != 0;
    }

private:
    const CaptureEntryPoints &pcap;
    pcap_t *handle = nullptr;
    bpf_program program{};
    bool compiled = false;
    std::string openError;
};

QString localText(const std::string &text)
{
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

} // namespace

RowFrames::RowFrames(QObject *parent) : QObject(parent)
{
}

RowFrames::~RowFrames()
{
    // Waiting here keeps the copy thread from running on after this object and its library are
    // gone.
    if (thread) {
        thread->wait();
        delete thread;
    }
}

QString RowFrames::missingText() const
{
    if (!library.isLoaded())
        return tr("The packet capture library libpcap was not found");
    const CaptureEntryPoints &pcap = library.entryPoints();
    // Empty text returned below means every call checked here is present.
    if (!pcap.open_offline || !pcap.compile || !pcap.freecode || !pcap.offline_filter || !pcap.datalink
        || !pcap.geterr)
        return tr("This version of the packet capture library libpcap cannot filter saved frames "
                  "(pcap_offline_filter or pcap_compile is missing)");
    return {};
}

void RowFrames::save(const QString &from, const QString &filter, const QString &to)
{
    // A save asked for while a copy runs is dropped, and no saved signal follows for it.
    if (thread)
        return;
    // Shared between the worker, which fills it, and the finished handler, which reads it only
    // after the thread has ended.
    auto result = std::make_shared<Result>();
    // File names go to the library in the local 8-bit encoding, and the filter goes as UTF-8.
    thread = QThread::create([this, result, from = from.toLocal8Bit().toStdString(),
                              filter = filter.toStdString(), to = to.toLocal8Bit().toStdString()] {
        *result = copyMatching(library.entryPoints(), from, filter, to);
    });
    // Runs on this object's thread because this is the context object. Clearing thread lets the
    // next save start.
    connect(thread, &QThread::finished, this, [this, result, to] {
        thread->deleteLater();
        thread = nullptr;
        emit saved(to, *result);
    });
    thread->start();
}

RowFrames::Result RowFrames::copyMatching(const CaptureEntryPoints &pcap, const std::string &from,
                                          const std::string &filter, const std::string &to)
{
    Result result;
    OfflineCapture kept(pcap, from);
    if (!kept.isOpen() || !kept.compile(filter)) {
        result.error = localText(kept.error());
        return result;
    }
    KeptFramesFile copy;
    // The copy gets the source's link type, so its frames are read the same way.
    if (!copy.open(to, kept.linkType(), copiedSnapshotLength)) {
        result.error = localText(copy.errorText());
        return result;
    }
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int read = 0;
    // Stops at the end of the file (0), on a read error (negative), or when appending to the copy
    // fails.
    while ((read = kept.next(header, data)) == 1) {
        if (kept.matches(*header, data) && !copy.append(*header, data))
            break;
    }
    // A read error is kept in preference to an error from closing the copy.
    if (read < 0)
        result.error = localText(kept.error());
    if (!copy.close() && result.error.isEmpty())
        result.error = localText(copy.errorText());
    // Counts what the copy holds, even when an error cut the loop short.
    result.written = copy.framesInFile();
    return result;
}

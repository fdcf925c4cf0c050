#pragma once

#include "capture/capturelibrary.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

class QThread;

// Saves the frames of a pcap file that a capture filter matches to a new pcap
// file, on a thread of its own: the capture library reads the file and judges
// each frame with the filter, as a capture with that filter would have. One
// save at a time.
class RowFrames : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        uint64_t written = 0;
        QString error; // empty when the whole file was read and written
    };

    explicit RowFrames(QObject *parent = nullptr);
    ~RowFrames() override;

    // Empty when the library can filter a file's frames; else why not.
    QString missingText() const;
    bool isSaving() const { return thread != nullptr; }
    void save(const QString &from, const QString &filter, const QString &to);

    // On the caller's thread; the library must be able to filter.
    static Result copyMatching(const CaptureEntryPoints &pcap, const std::string &from, const std::string &filter,
                               const std::string &to);

signals:
    void saved(const QString &to, const RowFrames::Result &result);

private:
    CaptureLibrary library;
    QThread *thread = nullptr;
};

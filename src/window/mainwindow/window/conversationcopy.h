#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

class PacketTableModel;

// Writes the conversation text (conversationtext.h) of many rows a slice at
// a time, each slice from a queued call, so that the window handles its
// events between slices; the text is handed over whole at the end. Rows that
// fit in one slice are written at once, before start() returns.
//
// Rows change while they are written (the table goes on merging); each line
// shows its row as it is when the line is written. A reset of the table ends
// the job without a result.
class ConversationCopy : public QObject
{
    Q_OBJECT

public:
    static constexpr int rowsPerSlice = 8192;

    explicit ConversationCopy(const PacketTableModel &model, QObject *parent = nullptr);

    // Drops a job under way and starts writing these model rows.
    void start(std::vector<int> modelRows, const QList<int> &extraColumns);
    void cancel();
    bool isRunning() const;

signals:
    void progressed(int rowsWritten, int rowsInAll);
    void finished(const QString &text, int rows);
    void cancelled();

private:
    void writeSlice();

    const PacketTableModel &model;
    std::vector<int> rows;
    QList<int> columns;
    std::string text; // UTF-8, made a string once, at the end
    size_t written = 0;
    bool running = false;
    // Tells a queued slice of an earlier job that it is no longer wanted.
    quint64 job = 0;
};

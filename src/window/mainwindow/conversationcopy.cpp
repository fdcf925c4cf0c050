/*
 * Builds a conversation copy a slice at a time, so the event loop runs between slices. start
 * resets the state and writes the first slice. Each unfinished slice queues the next one, and
 * finished carries the UTF-8 text as a QString. The job counter stamps each queued slice, so a
 * restart or a model reset leaves earlier slices inert.
 */
#include "window/conversationcopy.h"

#include "window/conversationtext.h"
#include "window/packettablemodel.h"

#include <algorithm>

ConversationCopy::ConversationCopy(const PacketTableModel &model, QObject *parent)
    : QObject(parent), model(model)
{
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, &ConversationCopy::cancel);
}

void ConversationCopy::start(std::vector<int> modelRows, const QList<int> &extraColumns)
{
    // A new job number turns any slice still queued from an earlier copy into a no-op.
    ++job;
    rows = std::move(modelRows);
    columns = exportedColumns(extraColumns);
    text = conversationHeader(model, columns);
    written = 0;
    running = true;
    writeSlice();
}

void ConversationCopy::cancel()
{
    // Cancelling while idle emits nothing.
    if (!running)
        return;
    ++job;
    running = false;
    // Swapping with empty containers releases their memory, which clear alone would keep.
    std::vector<int>().swap(rows);
    std::string().swap(text);
    emit cancelled();
}

bool ConversationCopy::isRunning() const
{
    return running;
}

void ConversationCopy::writeSlice()
{
    // With written at 0 and rows shorter than rowsPerSlice, end is rows.size() and one slice
    // finishes the copy.
    const size_t end = std::min(rows.size(), written + rowsPerSlice);
    for (; written < end; ++written)
        appendConversationLine(text, model, rows[written], columns);
    const int rowsInAll = static_cast<int>(rows.size());
    if (written < rows.size()) {
        emit progressed(static_cast<int>(written), rowsInAll);
        QMetaObject::invokeMethod(
            this, [this, slicesJob = job] {
                // Holds the job at queue time; a mismatch means a cancel or a new start came in
                // between.
                if (slicesJob == job)
                    writeSlice();
            },
            Qt::QueuedConnection);
        return;
    }
    running = false;
    std::vector<int>().swap(rows);
    const QString done = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string().swap(text);
    emit finished(done, rowsInAll);
}

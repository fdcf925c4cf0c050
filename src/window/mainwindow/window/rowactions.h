#pragma once

#include <QList>
#include <QString>

class QAction;
class QKeySequence;
class QMenu;
class QWidget;

// The actions on a table's current row, added to its context menu and to its
// views, so that their keys work while one of the views has the focus.
struct RowActions
{
    QAction *filterToHost = nullptr;
    QAction *filterToConversation = nullptr;
    QAction *copyCaptureFilter = nullptr;
    QAction *useCaptureFilter = nullptr;
};

RowActions addRowActions(QMenu *menu, const QList<QWidget *> &views);
// One more action on the current row, with its object name and keys.
QAction *addRowAction(QMenu *menu, const QList<QWidget *> &views, const QString &text, const QString &name,
                      const QKeySequence &keys);

// The searches that keep the rows of one host, and those between two, of any
// protocol: each address as a block of itself, since a bare address is a text
// that 10.0.0.12 or fe80::1:2 would also hold.
QString hostSearch(const QString &address);
QString conversationSearch(const QString &address, const QString &otherAddress);

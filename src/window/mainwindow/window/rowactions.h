#pragma once

#include <QList>

class QAction;
class QMenu;
class QWidget;

// The actions on a table's current row, added to its context menu and to its
// views, so that their keys work while one of the views has the focus.
struct RowActions
{
    QAction *filterToHost = nullptr;
    QAction *copyCaptureFilter = nullptr;
    QAction *useCaptureFilter = nullptr;
};

RowActions addRowActions(QMenu *menu, const QList<QWidget *> &views);

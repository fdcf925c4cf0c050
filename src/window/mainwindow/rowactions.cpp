/*
 * Builds the row commands shared by one context menu and one or more table views, and makes the
 * search text those commands use. addRowAction puts a command in the menu and also on every view
 * with a widget-scoped shortcut. addRowActions adds a separator and four such commands, then
 * returns them for the caller to connect. hostSearch and conversationSearch turn addresses into
 * prefix searches.
 */
#include "window/rowactions.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

QAction *addRowAction(QMenu *menu, const QList<QWidget *> &views, const QString &text, const QString &name,
                      const QKeySequence &keys)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(name);
    action->setShortcut(keys);
    // The key works only while the view the action was added to has focus, not anywhere in the
    // window.
    action->setShortcutContext(Qt::WidgetShortcut);
    // Adding the action to each view is what lets its shortcut fire while the menu is closed.
    for (QWidget *view : views)
        view->addAction(action);
    return action;
}

RowActions addRowActions(QMenu *menu, const QList<QWidget *> &views)
{
    menu->addSeparator();
    RowActions actions;
    actions.filterToHost = addRowAction(menu, views, QMenu::tr("Filter to This &Host"), QStringLiteral("filterToHost"),
                                        QKeySequence(Qt::CTRL | Qt::Key_H));
    actions.filterToConversation = addRowAction(menu, views, QMenu::tr("Filter to This Co&nversation"),
                                                QStringLiteral("filterToConversation"),
                                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    actions.copyCaptureFilter = addRowAction(menu, views, QMenu::tr("Copy Capture &Filter"),
                                             QStringLiteral("copyCaptureFilter"),
                                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    actions.useCaptureFilter = addRowAction(menu, views, QMenu::tr("&Use as Next Capture Filter"),
                                            QStringLiteral("useCaptureFilter"),
                                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    return actions;
}

QString hostSearch(const QString &address)
{
    return address + (address.contains(u':') ? QStringLiteral("/128") : QStringLiteral("/32"));
}

QString conversationSearch(const QString &address, const QString &otherAddress)
{
    return hostSearch(address) + u' ' + hostSearch(otherAddress);
}

#pragma once

#include "inventory/networkadapter.h"
#include "ui_nicselection.h"
#include "worker/captureservices.h"

#include <QDialog>

#include <vector>

// The modal dialog in which the user picks the adapter to capture on and
// whether to capture in promiscuous mode. OK, a double-click on a row or Enter
// chooses the current row; Escape or Cancel leave the caller's choice as it
// was. Tab, Shift+Tab and their Ctrl forms go from control to control. Ids are kept one character per byte of the
// inventory's id (Latin-1), so that they reach the capture library unchanged.
class NicSelection : public QDialog, public Ui::NicSelectionClass
{
    Q_OBJECT

public:
    explicit NicSelection(QWidget *parent = nullptr, const CaptureServices &services = CaptureServices::system());

    // Shows the caller's current choice: selects every row whose ID equals
    // interfaceId (the last one stays current) and sets the check box.
    void preselect(const QString &interfaceId, bool promiscuous);
    // An adapter's ID, or ssh://[user@]host[:port]/adapter for one picked
    // with "Remote ...".
    QString getSelectedInterface() const;

    QPushButton *buttonRemote = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void buttonOKPressed();
    void chooseRemoteAdapter();

private:
    void fillTable();

    QString selectedInterface;
    std::vector<NetworkAdapter> adapters;
    CaptureServices services;
};

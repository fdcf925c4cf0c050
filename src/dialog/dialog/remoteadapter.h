#pragma once

#include "worker/captureservices.h"

#include <QDialog>
#include <QProcess>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Picks an adapter on another machine: the user names the host as ssh knows
// it, the list comes from tcpdump -D over ssh, run beside the event loop so
// that a slow or silent host never holds the window.
class RemoteAdapterDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RemoteAdapterDialog(QWidget *parent = nullptr,
                                 const CaptureServices &services = CaptureServices::system());
    ~RemoteAdapterDialog() override;

    // ssh://[user@]host[:port]/adapter once accepted.
    QString address() const;

    QLineEdit *hostEdit = nullptr;
    QPushButton *listButton = nullptr;
    QListWidget *adapterList = nullptr;
    QLabel *message = nullptr;
    QDialogButtonBox *buttons = nullptr;

private slots:
    void listAdapters();
    void listArrived(int exitCode, QProcess::ExitStatus status);
    void updateOkButton();

private:
    void showMessage(const QString &text, bool error);

    CaptureServices services;
    QProcess lister;
};

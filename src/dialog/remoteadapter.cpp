/*
 * Lists a remote host's adapters. listAdapters checks the host by parsing a probe address, builds
 * the ssh arguments and starts lister without waiting. listArrived runs on lister's finished
 * signal and either fills the list or shows why not. The list button is off while ssh runs and
 * comes back on in listArrived or after a start failure. The OK button follows whether the list
 * has a current item, and address() builds the result from the trimmed host text and that item.
 */
#include "dialog/remoteadapter.h"

#include "worker/remotecommand.h"
#include "worker/sshcapture.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Used both for the probe that listAdapters parses and for the result of address().
const char scheme[] = "ssh://";

} // namespace

RemoteAdapterDialog::RemoteAdapterDialog(QWidget *parent, const CaptureServices &services)
    : QDialog(parent), services(services)
{
    setWindowTitle(tr("Remote Adapter"));
    auto *layout = new QVBoxLayout(this);
    auto *hostLabel = new QLabel(tr("&Host, as ssh knows it ([user@]host[:port]):"), this);
    hostEdit = new QLineEdit(this);
    hostLabel->setBuddy(hostEdit);
    listButton = new QPushButton(tr("&List adapters"), this);
    adapterList = new QListWidget(this);
    message = new QLabel(this);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    for (QWidget *widget : std::initializer_list<QWidget *>{hostLabel, hostEdit, listButton, adapterList, message,
                                                            buttons})
        layout->addWidget(widget);
    // Only the program is fixed here; the arguments are set again for each listing.
    lister.setProgram(QStringLiteral("ssh"));
    connect(listButton, &QPushButton::clicked, this, &RemoteAdapterDialog::listAdapters);
    connect(hostEdit, &QLineEdit::returnPressed, this, &RemoteAdapterDialog::listAdapters);
    connect(&lister, &QProcess::finished, this, &RemoteAdapterDialog::listArrived);
    // finished is not emitted when ssh fails to start, so this is where the list button comes back
    // on in that case; a crash still reaches listArrived.
    connect(&lister, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            showMessage(tr("Cannot start ssh: %1").arg(lister.errorString()), true);
            listButton->setEnabled(true);
        }
    });
    connect(adapterList, &QListWidget::currentRowChanged, this, &RemoteAdapterDialog::updateOkButton);
    connect(adapterList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    // Editing the host empties the list, so no adapter of the old host stays current. address()
    // then returns an empty string, which NicSelection treats as no choice.
    connect(hostEdit, &QLineEdit::textChanged, adapterList, &QListWidget::clear);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The list starts empty, so OK starts disabled.
    updateOkButton();
}

// ssh is ended with the dialog: its list is no longer wanted.
RemoteAdapterDialog::~RemoteAdapterDialog()
{
    lister.kill();
    // The wait is bounded, so closing the dialog waits at most one second for ssh.
    lister.waitForFinished(1000);
}

QString RemoteAdapterDialog::address() const
{
    const QListWidgetItem *item = adapterList->currentItem();
    return item ? QLatin1String(scheme) + hostEdit->text().trimmed() + QLatin1Char('/') + item->text() : QString();
}

void RemoteAdapterDialog::listAdapters()
{
    // A request made while ssh is still running is ignored rather than restarting it.
    if (lister.state() != QProcess::NotRunning)
        return;
    adapterList->clear();
    const std::string refusal = remoteCaptureRefusal();
    RemoteAdapter remote;
    std::string error;
    // The host is checked as part of an address with some adapter.
    const std::string probe = scheme + hostEdit->text().trimmed().toStdString() + "/-";
    // The refusal is checked before the host, so it is reported whatever the host text is.
    if (!refusal.empty()) {
        showMessage(QString::fromStdString(refusal), true);
        return;
    }
    if (!parseRemoteAddress(probe, remote, error)) {
        showMessage(tr("%1: not a host as ssh takes it ([user@]host[:port], no dash first, no blanks)")
                        .arg(hostEdit->text().trimmed()),
                    true);
        return;
    }
    QStringList arguments;
    for (const std::string &argument : sshArguments(remote, services.sshOptions, remoteAdapterListCommand()))
        arguments << QString::fromStdString(argument);
    arguments.removeFirst();
    lister.setArguments(arguments);
    lister.start();
    // Closing stdin right away gives the remote side end of input instead of a stream it might
    // wait on.
    lister.closeWriteChannel();
    listButton->setEnabled(false);
    showMessage(tr("Asking %1 for its adapters ...").arg(QString::fromStdString(remote.host)), false);
}

void RemoteAdapterDialog::listArrived(int exitCode, QProcess::ExitStatus status)
{
    listButton->setEnabled(true);
    const std::string errors = lister.readAllStandardError().toStdString();
    const std::vector<std::string> names = adaptersInTcpdumpList(lister.readAllStandardOutput().toStdString());
    // A zero exit with no adapter names counts as a failure too. If remoteFailureText finds
    // nothing in stderr, the status is shown instead, for example "ssh ended with status 255".
    if (status != QProcess::NormalExit || exitCode != 0 || names.empty()) {
        const std::string words = remoteFailureText(errors);
        showMessage(words.empty() ? tr("ssh ended with status %1").arg(exitCode) : QString::fromStdString(words),
                    true);
        return;
    }
    for (const std::string &name : names)
        adapterList->addItem(QString::fromStdString(name));
    // Making the first adapter current enables OK through currentRowChanged.
    adapterList->setCurrentRow(0);
    showMessage(QString(), false);
}

void RemoteAdapterDialog::updateOkButton()
{
    buttons->button(QDialogButtonBox::Ok)->setEnabled(adapterList->currentItem() != nullptr);
}

void RemoteAdapterDialog::showMessage(const QString &text, bool error)
{
    message->setText(text);
    // An empty style sheet removes the red left by an earlier error.
    message->setStyleSheet(error ? QStringLiteral("color: red") : QString());
}

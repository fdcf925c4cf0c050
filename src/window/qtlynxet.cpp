#include "window/qtlynxet.h"

qtlynxet::qtlynxet(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    ui.setupUi(this);
}

/*
 * The main window, built from a parent and window flags, lending its set-up form out read-only
 * through form().
 */
#pragma once

#include "ui_qtlynxet.h"

#include <QMainWindow>

class qtlynxet : public QMainWindow
{
    Q_OBJECT

public:
    explicit qtlynxet(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    const Ui::qtlynxetClass &form() const { return ui; }

private:
    Ui::qtlynxetClass ui;
};

#include "window/numberoptions.h"

#include <QAbstractItemModel>

NumberOptions::NumberOptions(QAbstractItemModel& model) : model(model)
{
}

void NumberOptions::setServiceNames(const ServiceNames* names)
{
    services = names;
    if (servicesShown)
        announceNewTexts();
}

void NumberOptions::setShowServiceNames(bool show)
{
    if (show == servicesShown)
        return;
    servicesShown = show;
    announceNewTexts();
}

void NumberOptions::setShowUnits(bool show)
{
    if (show == units)
        return;
    units = show;
    announceNewTexts();
}

// The proxy places every row once, as for a wide range of changed rows.
void NumberOptions::announceNewTexts()
{
    emit model.layoutAboutToBeChanged();
    emit model.layoutChanged();
}

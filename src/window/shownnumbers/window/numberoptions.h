#pragma once

class QAbstractItemModel;
class ServiceNames;

// The View menu's options for how one model's numbers read: ports and
// protocols with their names, sizes and rates with SI prefixes. A change
// tells the model's views that every row's texts changed, but no value
// sorted or filtered by.
class NumberOptions
{
public:
    explicit NumberOptions(QAbstractItemModel& model);

    // The names ports show with; null (the default): none. Kept, not copied.
    void setServiceNames(const ServiceNames* names);
    void setShowServiceNames(bool show);
    void setShowUnits(bool show);

    bool namesShown() const { return servicesShown; }
    // The names to show ports with; null while names are not shown.
    const ServiceNames* shownServiceNames() const { return servicesShown ? services : nullptr; }
    bool unitsShown() const { return units; }

private:
    void announceNewTexts();

    QAbstractItemModel& model;
    const ServiceNames* services = nullptr;
    bool servicesShown = false;
    bool units = false;
};

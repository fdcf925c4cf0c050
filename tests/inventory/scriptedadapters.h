/*
 * Gives tests an AdapterSource whose listAdapters returns a copy of the list it was built with, in
 * that order. adapter() builds one entry and derives its description from the id, so "eth0" gets
 * "Scripted adapter eth0".
 */
#pragma once

#include "inventory/networkadapter.h"

#include <memory>
#include <vector>

// An adapter inventory that lists exactly what a test gives it.
class ScriptedAdapters : public AdapterSource
{
public:
    explicit ScriptedAdapters(std::vector<NetworkAdapter> adapters) : adapters(std::move(adapters)) { }
    std::vector<NetworkAdapter> listAdapters() const override { return adapters; }

    static std::shared_ptr<const AdapterSource> of(std::vector<NetworkAdapter> adapters)
    {
        return std::make_shared<ScriptedAdapters>(std::move(adapters));
    }

private:
    std::vector<NetworkAdapter> adapters;
};

inline NetworkAdapter adapter(const std::string &id, const std::string &ip, const std::string &mac)
{
    NetworkAdapter a;
    a.id = id;
    a.description = "Scripted adapter " + id;
    a.ipAddress = ip;
    a.macAddress = mac;
    return a;
}

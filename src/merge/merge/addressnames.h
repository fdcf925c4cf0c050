#pragma once

#include "conversations/addresstable.h"
#include "conversations/ipaddress.h"
#include "views/addresslabels.h"

#include <string>
#include <unordered_map>

// The host names of a capture, as labels of its addresses. Names are kept by
// address, not by id, so that they outlive a Clear of the tables: the worker
// hands each name out once.
class AddressNames : public AddressLabels
{
public:
    explicit AddressNames(const AddressTable& addresses);

    // The text an address settled as: a host name becomes its label, unless
    // the address has one already (a label never changes); the address itself
    // or an empty text, none.
    void name(const IpAddress& address, const std::string& text);
    // Off: every address is shown as itself.
    void setShown(bool shown);
    bool shown() const;
    std::string label(AddressId address) const override;
    // The label shown, or none.
    const std::string* find(AddressId address) const;

private:
    struct AddressHash
    {
        size_t operator()(const IpAddress& address) const { return size_t(indexHash(address)); }
    };

    const AddressTable& addresses;
    std::unordered_map<IpAddress, std::string, AddressHash> names;
    bool namesShown = true;
};

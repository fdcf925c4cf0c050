#pragma once

#include "conversations/framerecord.h"

#include <string>

// The host names of a capture, looked up by address: the views show a label
// where an address has one, and a Name column of its own in Hosts.
class AddressLabels
{
public:
    virtual ~AddressLabels() = default;
    // UTF-8; empty when the address has none.
    virtual std::string label(AddressId address) const = 0;

protected:
    AddressLabels() = default;
    AddressLabels(const AddressLabels&) = default;
    AddressLabels& operator=(const AddressLabels&) = default;
};

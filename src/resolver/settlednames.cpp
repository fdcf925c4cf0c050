#include "resolver/settlednames.h"

bool SettledNames::settle(const std::string &address, const std::string &text)
{
    std::lock_guard<std::mutex> guard(mutex);
    return texts.emplace(address, text).second;
}

bool SettledNames::find(const std::string &address, std::string &text) const
{
    std::lock_guard<std::mutex> guard(mutex);
    const std::string *found = findLocked(address);
    if (found)
        text = *found;
    return found != nullptr;
}

void SettledNames::clear()
{
    std::lock_guard<std::mutex> guard(mutex);
    texts.clear();
}

std::unique_lock<std::mutex> SettledNames::lock() const
{
    return std::unique_lock<std::mutex>(mutex);
}

const std::string *SettledNames::findLocked(const std::string &address) const
{
    const auto found = texts.find(address);
    return found == texts.end() ? nullptr : &found->second;
}

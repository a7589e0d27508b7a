// Test support: users and groups of the host's own lists, for the rules of
// who may write what. Nothing here changes the lists.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace accounts {

// The administrator, in the form of platform::FileOwner::user.
inline std::string administrator() { return "0"; }

// A user number that the lists do not know and that is not the running
// user's.
inline std::string unknown_user() {
    for (uid_t uid = 3'000'000'000U; uid < 3'000'100'000U; ++uid) {
        if (uid != ::geteuid() && ::getpwuid(uid) == nullptr) return std::to_string(uid);
    }
    return {};
}

// A user that the lists know, neither the administrator nor the running
// user, and that user's own group: a member of it, as the lists say.
// Nothing when the lists hold no such user.
inline std::optional<std::pair<std::string, std::string>> member_and_group() {
    std::optional<std::pair<std::string, std::string>> found;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (entry->pw_uid != 0 && entry->pw_uid != ::geteuid()) {
            found = {std::to_string(entry->pw_uid), std::to_string(entry->pw_gid)};
            break;
        }
    }
    ::endpwent();
    return found;
}

}  // namespace accounts

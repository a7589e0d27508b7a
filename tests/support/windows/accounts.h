// Test support: users and groups, for the rules of who may write what.
// Windows files carry no group of the kind the rules know.
#pragma once

#include <string>

namespace accounts {

// The Administrators group, which owns what an elevated run makes.
inline std::string administrator() { return "S-1-5-32-544"; }

// A user no host knows: a domain's user in a domain of none.
inline std::string unknown_user() { return "S-1-5-21-1-2-3-4242"; }

}  // namespace accounts

#pragma once
#include <map>
#include <string>

// Cases of the shared data set where libcurl with our host rules still differs from a
// browser's parser, and why.
namespace qb::testing {

inline const std::map<std::string, std::string> kUrlCaseDisagreements = {
    {"http://!\"$&'()*+,-.;=_`{}~/", "libcurl refuses these characters in a host name; browsers allow them"},
    {"https://%e2%98%83", "libidn2 applies IDNA2008, which refuses symbols such as U+2603 that UTS #46 allows"},
};

}  // namespace qb::testing

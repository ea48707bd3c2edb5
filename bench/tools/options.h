// Command-line options of the form "--name value" (repeatable) and "--flag" for the benchmark tools.
#pragma once

#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

class Options {
 public:
  // `valued` names take a value; `flags` names take none. Anything else is an error.
  Options(int argc, char** argv, const std::set<std::string>& valued, const std::set<std::string>& flags) {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument: " + arg);
      std::string name = arg.substr(2);
      if (flags.count(name)) {
        values_[name].push_back("1");
      } else if (valued.count(name)) {
        if (i + 1 >= argc) throw std::invalid_argument("missing value for --" + name);
        values_[name].push_back(argv[++i]);
      } else {
        throw std::invalid_argument("unknown option --" + name);
      }
    }
  }

  bool has(const std::string& name) const { return values_.count(name) > 0; }
  std::string get(const std::string& name, const std::string& fallback = "") const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second.back();
  }
  std::vector<std::string> all(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
  }
  long long integer(const std::string& name, long long fallback) const {
    if (!has(name)) return fallback;
    std::string v = get(name);
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end) throw std::invalid_argument("--" + name + " needs a whole number");
    return n;
  }
  double number(const std::string& name, double fallback) const {
    if (!has(name)) return fallback;
    std::string v = get(name);
    char* end = nullptr;
    double n = std::strtod(v.c_str(), &end);
    if (v.empty() || *end) throw std::invalid_argument("--" + name + " needs a number");
    return n;
  }

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

}  // namespace bench

// A protocol that the fake units speak. Each module lives in its own file and
// registers itself with FAKEUNIT_MODULE; the daemon opens every registered module.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fakeunit {

class Daemon;
struct Unit;

class Module {
 public:
  virtual ~Module() = default;
  virtual const char* name() const = 0;
  // Opens the module's sockets for every unit (Daemon::add_udp and friends).
  virtual void open(Daemon& daemon) = 0;
  // A module-specific "unit"/"set" key; true when the module took it.
  virtual bool set(Unit&, const std::string& /*key*/, const std::string& /*value*/) { return false; }
  // Called on "reset" for every unit.
  virtual void reset(Unit&) {}
};

using ModuleFactory = std::unique_ptr<Module> (*)();
std::vector<ModuleFactory>& module_registry();

struct ModuleRegistrar {
  explicit ModuleRegistrar(ModuleFactory f) { module_registry().push_back(f); }
};

}  // namespace fakeunit

#define FAKEUNIT_MODULE(Type)                                                                   \
  static ::fakeunit::ModuleRegistrar fakeunit_registrar_##Type(                                 \
      []() -> std::unique_ptr<::fakeunit::Module> { return std::make_unique<Type>(); })

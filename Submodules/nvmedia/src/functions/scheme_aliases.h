// The alias table of a container scheme: short names that stand for key paths inside the pipeline,
// each with a description, kept in byte-wise name order. The table only stores and looks up.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "nvkit/base/NvResult.h"
#include "nvkit/node/Node.h"

namespace nvkit {

class ISchemeAliases {
 public:
  struct AliasDesc {
    NvKeyPath path;
    std::string description;
  };
  using Aliases = std::map<std::string, AliasDesc>;

  virtual ~ISchemeAliases() = default;
  virtual Aliases AliasesGet() const = 0;
  virtual std::error_code AliasAdd(const std::string& name, const NvKeyPath& path, const std::string& description) = 0;
  virtual nvbase::NvResult<AliasDesc> AliasRemove(const std::string& name) = 0;
  virtual nvbase::NvResult<AliasDesc> AliasGet(const std::string& name) const = 0;
};

// An empty table, filled from the aliases node when one is given.
std::unique_ptr<ISchemeAliases> SchemeAliasesCreate(const std::shared_ptr<const INode>& aliases = {});

}  // namespace nvkit

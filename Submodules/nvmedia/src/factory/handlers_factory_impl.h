// The handler factory: two tables filled once at construction with the built-in handler and wrapper
// types, searched by linear scan. The tables never change after construction, so the searches and
// the creation paths read them without the lock.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "src/factory/MediaHandlersFactory.h"

namespace nvkit::impl {

// Where the built-in rows take their creators from: by type name, an empty callable for a row whose
// class is not there (the row is then refused). Tests give stand-ins.
struct BuiltInCreators {
  std::function<HandlerCreator(std::string_view typeName)> handler;
  std::function<WrapperCreator(std::string_view wrapperType)> wrapper;
};

// The creators of the classes this library has.
BuiltInCreators DefaultBuiltInCreators();

// The 18 built-in handler types in their order, each with the child of `container` named after it
// as its configuration; the number of handler records afterwards.
size_t RegisterBuiltInHandlers(IMediaHandlersFactory& factory, const std::shared_ptr<const INode>& container,
                               const BuiltInCreators& creators);
// The 8 built-in wrapper types likewise, configured from `wrappers`.
size_t WrapperRegistration(IMediaHandlersFactory& factory, const std::shared_ptr<const INode>& wrappers,
                           const BuiltInCreators& creators);

class HandlersFactoryImpl final : public IMediaHandlersFactory {
 public:
  static constexpr size_t kNone = SIZE_MAX;
  static constexpr size_t kLargestStart = SIZE_MAX;

  // Registers the built-in types, configured from the "container" and "wrappers" sections.
  explicit HandlersFactoryImpl(const std::shared_ptr<const INode>& config,
                               const BuiltInCreators& creators = DefaultBuiltInCreators());

  std::error_code HandlerRegister(IMediaHandler::Specs specs) override;
  std::vector<IMediaHandler::Specs> HandlersGet() const override;
  std::vector<HandlerInfo> FindSuitable(const IContainerScheme::ItemDesc* desc) const override;
  std::error_code WrapperRegister(WrapperSpecs specs) override;
  std::vector<WrapperSpecs> WrappersGet() const override;
  HandlerResult CreateByType(std::string_view typeName, std::optional<std::string_view> name,
                             std::shared_ptr<const IData> events, std::shared_ptr<INode> props) override;
  HandlerResult CreateAndInit(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                              const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props) override;
  HandlerResult Create(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                       const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props) override;

  // The bare handler of the item (no wrappers), initialised; an Init error is logged.
  HandlerResult CreateAndInitBase_(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                                   const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props);
  // The bare handler of the item; records above `start` are not searched.
  HandlerResult CreateBase_(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                            const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props,
                            size_t start);
  // The record chosen for a category item, or kNone.
  size_t FindByDesc_(const IContainerScheme::ItemDesc* desc, const StreamUnits& streams, size_t start) const;
  size_t HandlerIndex_(std::string_view typeName) const;
  size_t WrapperIndex_(std::string_view name) const;
  size_t CategoryIndex_(HandlerCategory category, size_t start) const;

 private:
  static HandlerResult Create_(const IMediaHandler::Specs& specs, std::string_view name,
                               std::shared_ptr<const IData> events, std::shared_ptr<INode> props);
  HandlerResult CreateSubcontainer_(const IContainerScheme::SPtr& scheme, const std::optional<std::string>& name,
                                    const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props);
  std::vector<const IMediaHandler::Specs*> FindSuitable_(const IContainerScheme::ItemDesc* desc,
                                                         const StreamUnits& streams) const;
  // The creation steps of Create for one wrapper entry.
  struct ChainStep;
  void WrapEntry_(const std::shared_ptr<const INode>& entry, const IContainerScheme::ItemDesc& desc,
                  const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props,
                  ChainStep& chain) const;

  mutable std::shared_mutex lock_;
  std::vector<IMediaHandler::Specs> handlers_;
  std::vector<WrapperSpecs> wrappers_;
};

}  // namespace nvkit::impl

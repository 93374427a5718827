// The active container: the handler that runs a container scheme. It makes every item through the
// handler factory (plain handlers behind the active-handler wrapper, sub-containers as they are),
// connects the links its data-flow mode implies, starts its output before its items and its items
// before its input, routes units in (its active input or MediaPut), between and out of its items
// (the "container_sink" receiver, then its own active output), takes items in and out while it
// runs, and closes everything on parallel pool tasks. It has no thread of its own.
// Other names in use: HandlerGet is ItemHandlerGet.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/containers/active_handler.h"
#include "src/containers/active_output.h"
#include "src/handlers/base/MediaHandlerBase.h"
#include "src/utilities/media_handler.h"

namespace nvkit::impl::handlers {

// Serves the IContainerScheme side of a handler from a scheme it holds, forwarding every operation.
template <class Base>
class ContainerSchemeProxy : public Base {
 public:
  using Base::Base;

  ISchemeAliases::Aliases AliasesGet() const override { return scheme_->AliasesGet(); }
  std::error_code AliasAdd(const std::string& name, const NvKeyPath& path, const std::string& description) override {
    return scheme_->AliasAdd(name, path, description);
  }
  nvbase::NvResult<ISchemeAliases::AliasDesc> AliasRemove(const std::string& name) override { return scheme_->AliasRemove(name); }
  nvbase::NvResult<ISchemeAliases::AliasDesc> AliasGet(const std::string& name) const override { return scheme_->AliasGet(name); }
  nvconfig::DataFlowMode FlowModeGet() const override { return scheme_->FlowModeGet(); }
  const std::string& NameGet() const override { return scheme_->NameGet(); }
  nvbase::NvResult<IContainerScheme::ItemRes> ItemInsert(const IContainerScheme::ItemDesc& desc,
                                                         std::optional<nvconfig::DataFlowMode> mode, LinkNodes links,
                                                         const NvKey& position) override {
    return scheme_->ItemInsert(desc, mode, std::move(links), position);
  }
  nvbase::NvResult<IContainerScheme::ItemRes> ItemUpdate(const NvKey& key,
                                                         const IContainerScheme::ItemDesc& desc) override {
    return scheme_->ItemUpdate(key, desc);
  }
  std::vector<IContainerScheme::ItemPropsPtr> ItemsGet() const override { return scheme_->ItemsGet(); }
  IContainerScheme::ItemWithPos ItemGet(NvKeyPath path) const override { return scheme_->ItemGet(std::move(path)); }
  std::shared_ptr<IContainerScheme::ItemProps> ItemRemove(NvKeyPath path) override {
    return scheme_->ItemRemove(std::move(path));
  }
  std::vector<std::shared_ptr<IContainerScheme::ItemProps>> ItemsClear() override { return scheme_->ItemsClear(); }
  IContainerScheme::SPtr SubcontainerGet(NvKeyPath path) override { return scheme_->SubcontainerGet(std::move(path)); }
  std::shared_ptr<ILinksScheme> LinksSchemeGet(NvKeyPath path) override {
    return scheme_->LinksSchemeGet(std::move(path));
  }
  std::shared_ptr<const ILinksScheme> LinksSchemeGet(NvKeyPath path) const override {
    return std::as_const(*scheme_).LinksSchemeGet(std::move(path));
  }

 protected:
  IContainerScheme::SPtr scheme_;
};

class ActiveContainer final : public ContainerSchemeProxy<MediaHandlerBase<ActiveContainer, IActiveContainer>> {
 public:
  // The mode comes from the type name of the record ("free_container" for any other name).
  ActiveContainer(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
                  std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);
  ~ActiveContainer() override;

  // Makes the two active inputs and lets the scheme's sub-container creator reach this container;
  // needs the shared owner, so it runs right after construction.
  void CreateInputs_();

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;

  // Makes the input fan-out, every item and its links, the sink links and the active output; the
  // input streams no item took. AlreadyInit while WaitForData, Ready or Running; a failure leaves
  // the container as it was.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  int64_t Close() override;
  IActiveInput* ActiveInputGet() override { return active_input_.get(); }
  std::error_code SchemeLoad(const IContainerScheme::SPtr& scheme) override;
  std::vector<std::string> ItemNamesGet() const override;
  std::shared_ptr<IMediaHandler> HandlerGet(const NvKeyPath& path) override;
  std::shared_ptr<const IMediaHandler> HandlerGet(const NvKeyPath& path) const override;

  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

  std::error_code OutputStart(LinkFactory factory, std::shared_ptr<void> worker,
                              std::optional<std::vector<uint64_t>> selection) override;
  std::shared_ptr<INode> OutputHintsSet(const std::shared_ptr<INode>& hints) override;
  void OutputStop(bool flush, bool wait) override;
  std::error_code OutputUpdateStreams(const StreamUnits& units) override;
  std::shared_ptr<ILinks> OutputLinksGet() override;
  std::shared_ptr<const ILinks> OutputLinksGet() const override;

  // While Ready or Running the new item runs at once; with a sub-container mode, inside the
  // sub-container that takes it, which runs too.
  nvbase::NvResult<ItemRes> ItemInsert(const ItemDesc& desc, std::optional<nvconfig::DataFlowMode> mode,
                                       LinkNodes links, const NvKey& position) override;
  // ItemReplace: only below Ready.
  nvbase::NvResult<ItemRes> ItemUpdate(const NvKey& key, const ItemDesc& desc) override;
  std::shared_ptr<ItemProps> ItemRemove(NvKeyPath path) override;
  std::vector<std::shared_ptr<ItemProps>> ItemsClear() override;

  bool ActivePushSet(ActivePush push) override;

  // A unit at the container's input, and one an item delivered to "container_sink".
  std::optional<ILink::OnDataRes> OnActiveInput(const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                                                std::optional<uint64_t> dest);
  std::optional<ILink::OnDataRes> OnOutput(const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                                           std::optional<uint64_t> dest);

 private:
  using Emplaced = std::pair<std::shared_ptr<IActiveHandler>, StreamUnits>;
  using ItemPtr = std::shared_ptr<IActiveHandler>;

  nvbase::NvResult<IContainerScheme::SPtr> SubcontainerCreate_(nvconfig::DataFlowMode mode, std::string_view name);
  std::shared_ptr<IScheduler> Scheduler_() const;
  ILink::DataCallback Bound_(std::optional<ILink::OnDataRes> (ActiveContainer::*method)(
      const ILink::Info*, const std::shared_ptr<const IMediaObject>&, std::optional<uint64_t>));

  std::error_code InitLocked_(const IContainerScheme::Source& source, const std::shared_ptr<INode>& initProps,
                              const StreamUnits& streams);
  std::error_code ItemsMake_(const std::shared_ptr<INode>& props);
  void InitUndo_();
  std::shared_ptr<INode> PropsWithAliases_() const;
  nvbase::NvResult<Emplaced> EmplaceActive_(const ItemPropsPtr& desc, size_t index, const std::shared_ptr<INode>& props);
  nvbase::NvResult<ItemPtr> CreateItem_(const ItemPropsPtr& desc);
  nvbase::NvResult<StreamUnits> InitItem_(const ItemPropsPtr& desc, size_t index, const ItemPtr& handler,
                                          const std::shared_ptr<INode>& itemProps);
  size_t UpstreamConnect_(size_t index, IActiveInput* input, const std::shared_ptr<ILinksScheme>& links,
                          const std::optional<std::string>& filter);
  std::vector<NodeCPtr> ImplicitLinks_(size_t index, const std::shared_ptr<ILinksScheme>& links,
                                       const std::optional<std::string>& filter) const;
  nvbase::NvResult<uint64_t> Connect_(IActiveInput* input, const NodeCPtr& desc);
  void SinkConnect_(const std::optional<std::string>& filter);
  void SinkSubscribe_();
  void SinkSubscribeFrom_(const std::string& source);

  std::error_code SubcontainerRun_(const ItemRes& inserted, const ItemWithPos& atPosition);
  bool SubcontainerRuns_(const IContainerScheme::SPtr& sub) const;
  std::vector<ItemPtr> ItemsFedBy_(size_t index, const std::string& name) const;
  void FedReconnect_(const std::vector<ItemPtr>& fed, const std::string& name);
  void SerialSinkLeave_(const std::string& former);
  ItemWithPos SubcontainerItemGet_(const IContainerScheme::SPtr& target) const;
  void ItemRestore_(const ItemProps& wrapped);

  std::optional<size_t> ItemIndex_(const NvKey& key) const;
  std::string ItemName_(const ItemPtr& item) const;
  std::string Name() const { return NameGet(); }

  // This container for its scheme's sub-container creator; set by CreateInputs_.
  const std::shared_ptr<std::weak_ptr<ActiveContainer>> self_ = std::make_shared<std::weak_ptr<ActiveContainer>>();
  mutable std::shared_mutex lock_;
  std::shared_ptr<ActiveInputEx> active_input_;
  std::shared_ptr<IMediaLink> multi_link_input;
  std::shared_ptr<ActiveInputEx> output_receiver_;
  std::shared_ptr<ActiveOutput> active_output_;
  ActivePush on_push_media_pf;
  std::vector<ItemPtr> items_;
  // The sub-containers the scheme made through this container, by the scheme they serve as.
  std::map<const IContainerScheme*, std::shared_ptr<IActiveContainer>> subcontainers_;
};

// The creator of the four container types: the container under its shared owner, inputs made.
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateActiveContainer(const IMediaHandler::Specs& specs,
                                                                      const std::shared_ptr<const INode>& config,
                                                                      std::string_view name,
                                                                      std::shared_ptr<const IData> events,
                                                                      std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers

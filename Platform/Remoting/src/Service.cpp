// The operations of a service and the check of a request against them.
#include "remoting/Service.h"

namespace corvane::remoting {

namespace {
std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }
}  // namespace

void ServiceDefinition::Add(OperationInfo info, Invoker invoke, OperationDoc doc) {
  // Find compares with NamesEqual, as Bind does, so two names that a request could not tell apart
  // are never both registered.
  if (Find(info.name)) throw std::logic_error("operation " + info.name + " registered twice");
  for (size_t i = 0; i < info.parameters.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // Bind fills the first parameter whose name matches, so a second one of the same name could
      // never be given a value.
      if (NamesEqual(info.parameters[i].name, info.parameters[j].name))
        throw std::logic_error("operation " + info.name + " names parameter " + info.parameters[i].name + " twice");
    }
  }
  // The last field is the operation's index in operations_, taken before the element is added: the
  // first operation gets 0.
  operations_.push_back({std::move(info), std::move(doc), std::move(invoke), operations_.size()});
}

// The pointer leads into operations_, so it must not outlive this definition.
const Operation* ServiceDefinition::Find(std::string_view name) const {
  for (const auto& op : operations_) {
    if (NamesEqual(op.info.name, name)) return &op;
  }
  return nullptr;
}

Description ServiceDefinition::Describe() const {
  Description d{identity_.service, {}};
  for (const auto& op : operations_) d.operations.push_back(op.info);
  return d;
}

// On success args holds one value per parameter in declared order, whatever order the request
// used. On failure op is left alone, but args may be partly filled and values already moved out of
// the request.
bool ServiceDefinition::Bind(Request& request, const Operation** op, Arguments* args, std::string* error) const {
  if (!NamesEqual(request.service, identity_.service)) {
    *error = "Unknown service " + Quoted(request.service);
    return false;
  }
  const Operation* found = Find(request.operation);
  if (!found) {
    *error = "Unknown operation " + Quoted(request.operation) + " of service " + identity_.service;
    return false;
  }
  const auto& params = found->info.parameters;
  const auto of = [&] { return " of operation " + found->info.name; };  // for error messages only
  // Presence is tracked apart from the values, because args is filled with empty values
  // beforehand.
  std::vector<bool> given(params.size(), false);
  args->assign(params.size(), Value{});
  for (auto& nv : request.values) {
    size_t i = 0;
    while (i < params.size() && !NamesEqual(params[i].name, nv.name)) ++i;
    if (i == params.size()) {
      *error = "Unknown parameter " + Quoted(nv.name) + of();
      return false;
    }
    if (given[i]) {
      *error = "Parameter " + Quoted(params[i].name) + of() + " given twice";
      return false;
    }
    given[i] = true;
    const Tag want = params[i].type;
    const Tag got = TagOf(nv.value);
    // Only widening is done: an Int32 5 for an Int64 parameter is stored as a 64-bit 5, while an
    // Int64 5 for an Int32 parameter is refused.
    if (got == Tag::Int32 && want == Tag::Int64) {
      (*args)[i] = static_cast<int64_t>(std::get<int32_t>(nv.value));
    } else if (got == want) {
      (*args)[i] = std::move(nv.value);
    } else {
      *error = "Parameter " + Quoted(params[i].name) + of() + " is " + TagName(got) + ", expected " + TagName(want);
      return false;
    }
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if (!given[i]) {
      *error = "Missing parameter " + Quoted(params[i].name) + of();
      return false;
    }
  }
  *op = found;
  return true;
}

}  // namespace corvane::remoting

// The reference of a service's operations in Markdown, written from its registration table: each
// family with its operations in the order they were registered, their parameters with types and
// texts, the answer and the error replies.
#pragma once
#include <string>

#include "remoting/Service.h"

namespace corvane::remoting {

std::string OperationsReference(const ServiceDefinition& service);

}  // namespace corvane::remoting

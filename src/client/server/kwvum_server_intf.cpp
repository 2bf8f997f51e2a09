/*
 * Implements the client side of the user-manager service calls. Each proxy method opens a call for
 * one named operation on the message it was built on, writes its arguments under their parameter
 * names, sends the call over the channel and reads the reply's result field. Operations without
 * arguments go through two helpers: one returns the result text and the other returns nothing. The
 * factory and the registration both build the same proxy on a caller's message and channel.
 */
#include "client/server/kwvum_server_intf.h"

namespace tovra::client::server {

namespace op = contract::op;
namespace param = contract::param;
using contract::result::kResult;

TrodmKWVUMServer_Proxy::TrodmKWVUMServer_Proxy(remoting::Message& message,
                                               remoting::ClientChannel& channel)
    : AppServerProxy(message, channel, std::string(contract::kLibraryName),
                     std::string(contract::kServiceName)) {}

std::string TrodmKWVUMServer_Proxy::login(const std::string& UserName, const std::string& Password,
                                          const std::string& Role) {
  // Arguments are written by parameter name between Begin and Send. The result is read from the
  // same message once Send returns, because the reply comes back in it.
  remoting::Message& message = Begin(op::kLogin);
  message.WriteString(param::kUserName, UserName);
  message.WriteString(param::kPassword, Password);
  message.WriteString(param::kRole, Role);
  Send();
  return message.ReadString(kResult);
}

std::string TrodmKWVUMServer_Proxy::CreateRDBMSUser(const std::string& Username,
                                                    const std::string& Password) {
  // Same order as login: Begin, then the two arguments, then Send. The returned text is the
  // server's error text, empty on success.
  remoting::Message& message = Begin(op::kCreateRDBMSUser);
  message.WriteString(param::kUsername, Username);
  message.WriteString(param::kPassword, Password);
  Send();
  return message.ReadString(kResult);
}

std::string TrodmKWVUMServer_Proxy::ChangePassword(const std::string& UserName,
                                                   const std::string& oldPassword,
                                                   const std::string& newPassword) {
  remoting::Message& message = Begin(op::kChangePassword);
  message.WriteString(param::kUserName, UserName);
  message.WriteString(param::kOldPassword, oldPassword);
  message.WriteString(param::kNewPassword, newPassword);
  Send();
  return message.ReadString(kResult);
}

// Used by the operations that take no arguments and answer with text. Begin's return is not kept,
// so the reply is reached through GetMessage() after Send.
std::string TrodmKWVUMServer_Proxy::CallForText(std::string_view operation) {
  Begin(operation);
  Send();
  return GetMessage().ReadString(kResult);
}

// Used by the argument-free operations whose reply carries no result. Transport errors and server
// faults still leave Send and reach the caller.
void TrodmKWVUMServer_Proxy::CallForNothing(std::string_view operation) {
  Begin(operation);
  Send();
}

std::string TrodmKWVUMServer_Proxy::DBType() {
  return CallForText(op::kDBType);
}
void TrodmKWVUMServer_Proxy::commit() {
  CallForNothing(op::kCommit);
}
std::string TrodmKWVUMServer_Proxy::DBServer() {
  return CallForText(op::kDBServer);
}
std::string TrodmKWVUMServer_Proxy::DBName() {
  return CallForText(op::kDBName);
}
void TrodmKWVUMServer_Proxy::DestroyDataModule() {
  CallForNothing(op::kDestroyDataModule);
}
void TrodmKWVUMServer_Proxy::KeepAlive() {
  CallForNothing(op::kKeepAlive);
}
void TrodmKWVUMServer_Proxy::rollback() {
  CallForNothing(op::kRollback);
}

std::shared_ptr<IrodmKWVUMServer> CorodmKWVUMServer::Create(remoting::Message& message,
                                                            remoting::ClientChannel& channel) {
  return std::make_shared<TrodmKWVUMServer_Proxy>(message, channel);
}

// The registry entry pairs the interface identifier and the service name with a factory that
// builds the same proxy CorodmKWVUMServer::Create does.
RegisterrodmKWVUMServerProxy::RegisterrodmKWVUMServerProxy()
    : registration_({std::string(contract::kInterfaceId), std::string(contract::kServiceName),
                     [](remoting::Message& message, remoting::ClientChannel& channel) {
                       return std::make_shared<TrodmKWVUMServer_Proxy>(message, channel);
                     }}) {}

}  // namespace tovra::client::server

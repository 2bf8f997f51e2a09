#include "client/server/data_module.h"

#include <chrono>
#include <string>

#include "contract/um_service.h"

namespace tovra::client::server {

namespace {

namespace provider = contract::provider;
using dataset::ClientDataSet;
using dataset::FieldDef;
using dataset::FieldType;

FieldDef Persistent(std::string name, FieldType type, int size, bool required,
                    unsigned provider_flags) {
  FieldDef def;
  def.name = std::move(name);
  def.type = type;
  def.size = size;
  def.required = required;
  def.provider_flags = provider_flags;
  return def;
}

}  // namespace

TfrmDmUMClient::TfrmDmUMClient()
    : RODataSnapConnection(&roBinMessage, &roHTTPChannel), all_{&cdsUser,      &cdsRights,
                                                                &cdsRole,      &cdsPrivileg,
                                                                &cdsPrivilegs, &cdsCatalogue,
                                                                &cdsRoles,     &cdsUserRights,
                                                                &cdsUser4Role, &cdsDBA_User} {
  // Until a profile sets host and port, the socket channels point at this machine.
  roTCPChannel.SetHost("127.0.0.1");
  roTCPChannel.SetPort(remoting::TcpClientChannel::kDefaultPort);
  // 0 is the channel's default bound, never an unbounded wait.
  roTCPChannel.SetReadTimeout(std::chrono::milliseconds(0));

  roUDPChannel.SetHost("127.0.0.1");
  roUDPChannel.SetPort(remoting::UdpClientChannel::kDefaultPort);
  roUDPChannel.SetAsyncTimeOut(std::chrono::milliseconds(1000));
  roUDPChannel.SetRetrys(5);

  // The target stays "none" until a profile sets it; content type, accepted types and the
  // in-memory cookies are the HTTP channel's own.
  roHTTPChannel.SetPort(remoting::HttpClientChannel::kDefaultPort);
  roHTTPChannel.ClearProxy();

  const auto bind = [this](ClientDataSet& dataset, std::string_view provider_name) {
    dataset.SetRemoteServer(&RODataSnapConnection);
    dataset.SetProviderName(std::string(provider_name));
  };
  bind(cdsCatalogue, provider::kCatalogue);
  bind(cdsRole, provider::kRole);
  bind(cdsPrivileg, provider::kPrivileg);
  bind(cdsRoles, provider::kRoles);
  bind(cdsPrivilegs, provider::kPrivilegs);
  bind(cdsUser, provider::kUser);
  bind(cdsRights, provider::kRights);
  bind(cdsUserRights, provider::kUserRights);
  bind(cdsDBA_User, provider::kDBAUser);
  bind(cdsUser4Role, provider::kUser4Role);

  cdsRole.SetOnReconcileError(&TfrmDmUMClient::cdsRolesReconcileError);
  cdsRoles.SetOnReconcileError(&TfrmDmUMClient::cdsRolesReconcileError);

  // Deleted users (Flags -1) stay in the table but out of sight.
  cdsUser.SetFilter("Flags = 0");
  cdsUser.SetFiltered(true);

  // A computed view: its fields take part in no update.
  cdsUserRightsUSERNAME =
      &cdsUserRights.AddField(Persistent("USERNAME", FieldType::String, 40, false, 0));
  cdsUserRightsID = &cdsUserRights.AddField(Persistent("ID", FieldType::Int32, 0, false, 0));
  cdsUserRightsNAME = &cdsUserRights.AddField(Persistent("NAME", FieldType::String, 120, false, 0));
  cdsUserRightsMAX_OF_ID =
      &cdsUserRights.AddField(Persistent("MAX_OF_ID", FieldType::Int32, 0, false, 0));

  const unsigned update_flags = dataset::kInUpdate | dataset::kInWhere;
  cdsUser4RoleUSERNAME =
      &cdsUser4Role.AddField(Persistent("USERNAME", FieldType::String, 40, true, update_flags));
  cdsUser4RoleNAME =
      &cdsUser4Role.AddField(Persistent("NAME", FieldType::String, 40, false, update_flags));
  cdsUser4Role.Params().CreateParam(FieldType::Int32, std::string(provider::kRoleParameter),
                                    dataset::Value{std::int64_t{0}});
}

// Members go in reverse order: the data sources before the datasets, the datasets and
// UMServer before the dataset connection, and that before the components it refers to.
TfrmDmUMClient::~TfrmDmUMClient() = default;

void TfrmDmUMClient::cdsRolesReconcileError(dataset::ClientDataSet&, const dataset::ReconcileError&,
                                            dataset::ReconcileAction&) {}

}  // namespace tovra::client::server

// The flexible service frame: TServiceApplicationFlex (install, uninstall or
// dispatch, chosen by switches) and the flexible service module
// TServiceFlexBase / TServiceFlex, whose name comes from the naming switches
// (so several copies of one executable can be installed side by side), which
// installs under a virtual service account unless a logon account is given,
// and whose descendants' published properties live under the service's
// registry key in "Parameters".
//
// The naming step runs in Loaded on the main thread while the entry creates
// the module; LoadParameters runs on the dispatcher's start thread before the
// worker exists; install and uninstall run on the main thread.
//
// A password given with /Password is handed to the service database for the
// account and never stored or shown: the controller switches to the account
// without one. "/Password:-" reads it from standard input instead (one line;
// without echo and after the prompt "Password: " on standard error when that
// input is a terminal), so that it never shows in a process list.
#pragma once

#include <string>

#include "Common/source/ComponentList.h"
#include "service/SvcMgr.h"

namespace zenta {

class TClassFiler;
class TBasePropertyBag;

class TServiceApplicationFlex : public TServiceApplication {
  ZENTA_CLASS(TServiceApplicationFlex, TServiceApplication)
 public:
  explicit TServiceApplicationFlex(TComponent* owner) : TServiceApplication(owner) {}
  // "INSTALL": install all modules (silent with "SILENT"), then set their
  // descriptions; else "UNINSTALL": uninstall them; else dispatch.
  void Run() override;

 private:
  void SetDescriptions();
};

class TServiceFlexBase;
using TServiceFlexUserDefinedProps = TEvent<TServiceFlexBase*, TClassFiler*>;
using TServiceFlexComponentIsWritable = TEvent<TServiceFlexBase*, TClassFiler*, TComponent*, bool&>;

class TServiceFlexBase : public TService {
  ZENTA_CLASS(TServiceFlexBase, TService)
 public:
  explicit TServiceFlexBase(TComponent* owner) : TService(owner) {}

  std::string Description;
  bool UseVirtAccount = false;
  bool SaveSettings = false;
  std::string DefaultsFile;
  std::string SettingsFile;
  TServiceFlexUserDefinedProps OnReadUserDefProps, OnWriteUserDefProps;
  TServiceFlexComponentIsWritable OnComponentIsWritable;

  static void DescribeProperties(TPropertyBuilder<TServiceFlexBase>& p) {
    p.Prop("Description", &TServiceFlexBase::Description, &TServiceFlexBase::Description);
    p.Prop("UseVirtAccount", &TServiceFlexBase::UseVirtAccount, &TServiceFlexBase::UseVirtAccount);
    p.Prop("SaveSettings", &TServiceFlexBase::SaveSettings, &TServiceFlexBase::SaveSettings);
    p.Prop("DefaultsFile", &TServiceFlexBase::DefaultsFile, &TServiceFlexBase::DefaultsFile);
    p.Prop("SettingsFile", &TServiceFlexBase::SettingsFile, &TServiceFlexBase::SettingsFile);
    p.Prop("OnReadUserDefProps", &TServiceFlexBase::OnReadUserDefProps,
           &TServiceFlexBase::OnReadUserDefProps);
    p.Prop("OnWriteUserDefProps", &TServiceFlexBase::OnWriteUserDefProps,
           &TServiceFlexBase::OnWriteUserDefProps);
    p.Prop("OnComponentIsWritable", &TServiceFlexBase::OnComponentIsWritable,
           &TServiceFlexBase::OnComponentIsWritable);
  }

  // The filer's property filter: stored, and not a property of TServiceFlexBase.
  virtual void PropIsWritable(TClassFiler* filer, bool& isWritable);
  virtual void IsComponentWritable(TClassFiler* filer, TComponent* component, bool& isWritable);
  virtual void DoWriteUserDefProps(TClassFiler* filer);
  virtual void DoReadUserDefProps(TClassFiler* filer);
  // Write or read the settings under SYSTEM\CurrentControlSet\Services\<name>
  // (subkey "Parameters"), from and into properties when given, else the module.
  virtual void SaveParameters(TBasePropertyBag* properties);
  virtual void LoadParameters(TBasePropertyBag* properties);

  // The naming step.
  void Loaded() override;
  // Installation with the naming switches, the logon account and password,
  // the virtual account and the after-install save.
  void Install(svc::TScHandle& manager) override;

  // "/NameSuffix:X" style values as the naming step reads them.
  static std::string SwitchValue(const char* name, bool* present = nullptr);
  // Trims, removes one pair of matching double or single quotes and halves
  // doubled quotes inside.
  static std::string UnquoteSwitch(const std::string& value);

 protected:
  void DoStart() override;
};

class TServiceFlex : public TServiceFlexBase {
  ZENTA_CLASS(TServiceFlex, TServiceFlexBase)
 public:
  explicit TServiceFlex(TComponent* owner);
  TComponentList* UnsaveList() const { return FUnsaveList; }
  void IsComponentWritable(TClassFiler* filer, TComponent* component, bool& isWritable) override;

 private:
  TComponentList* FUnsaveList;
};

// The line "/Password:-" stands for: read from standard input as described
// above (at most 4096 bytes kept). Raises EOSError when the input fails.
std::string ReadPasswordFromInput();

// Hides the value of a /Password switch in the kept command-line text (what
// the log header prints); the argument list keeps it for the installation.
void MaskPasswordInCommandLine();

// Registers the frame's help procedure (kinds 2 and 4).
void InitializeSvcMgrFlex();
void FinalizeSvcMgrFlex();

}  // namespace zenta

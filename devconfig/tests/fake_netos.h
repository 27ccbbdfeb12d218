// A stand-in for the operating system's network tables that records every change.
#pragma once

#include <devconfig/netos.h>

#include <string>
#include <vector>

class FakeNetOs : public devconfig::NetOs {
 public:
  FakeNetOs();
  ~FakeNetOs() override;

  // Tables as the fake system holds them.
  std::vector<MIB_IPADDRROW> addresses;
  std::vector<MIB_IPNETROW> arp;
  std::vector<MIB_IPFORWARDROW> routes;
  std::vector<uint32_t> host_addresses;               // what the host name resolves to
  std::vector<std::vector<std::string>> adapters;     // per adapter its address strings
  OSVERSIONINFOA version{};
  bool fail_set = true;  // Set*Entry fails for a missing row, as Windows does

  // Every change, in order: "arp+ <ip> if<n> <mac>", "arp- ...", "route+ <dest>/<mask> via <hop> if<n>",
  // "route- ...", and notes that a test adds.
  std::vector<std::string> calls;
  void note(const std::string& s) { calls.push_back(s); }

  void add_interface(const char* ip, const char* mask, DWORD index);
  void add_route(const char* dest, const char* mask, const char* hop, DWORD index);
  void add_arp(const char* ip, DWORD index, uint8_t last);

  bool GetVersion(OSVERSIONINFOA& info) override;
  bool ResolveHostName(std::vector<uint32_t>& out) override;
  DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) override;
  DWORD GetIpAddrTable(MIB_IPADDRTABLE* t, ULONG* size, BOOL) override;
  DWORD GetIpNetTable(MIB_IPNETTABLE* t, ULONG* size, BOOL) override;
  DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* t, ULONG* size, BOOL) override;
  DWORD SetIpNetEntry(MIB_IPNETROW* row) override;
  DWORD CreateIpNetEntry(MIB_IPNETROW* row) override;
  DWORD DeleteIpNetEntry(MIB_IPNETROW* row) override;
  DWORD SetIpForwardEntry(MIB_IPFORWARDROW* row) override;
  DWORD CreateIpForwardEntry(MIB_IPFORWARDROW* row) override;
  DWORD DeleteIpForwardEntry(MIB_IPFORWARDROW* row) override;
};

std::string ip_text(uint32_t ip);
uint32_t ip_of(const char* text);

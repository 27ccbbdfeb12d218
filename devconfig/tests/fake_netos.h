// A stand-in for the operating system's network tables that records every change.
#pragma once

#include "alloc_failure.h"

#include <devconfig/netos.h>

#include <functional>
#include <mutex>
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
  DWORD clock = 1000;    // TickCount: stands still until a test moves it
  int arp_reads = 0, route_reads = 0;
  // Called by GetIpNetTable after it has copied the table, outside the stand-in's lock
  // (a test blocks a read there).
  std::function<void()> after_arp_read;

  // Every change, in order: "arp+ <ip> if<n> <mac>", "arp- ...", "route+ <dest>/<mask> via <hop> if<n>",
  // "route- ...", and notes that a test adds.
  std::vector<std::string> calls;
  void note(const std::string& s) {
    allocfail::Pause system_calls_do_not_throw;
    std::lock_guard<std::recursive_mutex> hold(lock);
    calls.push_back(s);
  }

  void add_interface(const char* ip, const char* mask, DWORD index);
  void add_route(const char* dest, const char* mask, const char* hop, DWORD index);
  void add_arp(const char* ip, DWORD index, uint8_t last);
  void add_arp(const char* ip, DWORD index, const uint8_t mac[6], DWORD type = MIB_IPNET_TYPE_DYNAMIC);
  // The ARP row for an address on an interface, or null.
  const MIB_IPNETROW* arp_row(const char* ip, DWORD index) const;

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
  DWORD TickCount() override;

  // The library may call from several threads at once.
  mutable std::recursive_mutex lock;
};

std::string ip_text(uint32_t ip);
uint32_t ip_of(const char* text);

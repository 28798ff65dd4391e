#!/usr/bin/env bash
# write-nuget-config.sh FEED FILE
#
# Writes FILE, a nuget.config that takes the OrvixLib and OrvixLib.Testing
# packages from the local folder FEED only and every other package from nuget.org, as the binding's
# README tells a developer to.
set -euo pipefail
cat > "$2" <<CONFIG
<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <packageSources>
    <add key="orvixlib-local" value="$1" />
  </packageSources>
  <packageSourceMapping>
    <packageSource key="orvixlib-local"><package pattern="OrvixLib" /><package pattern="OrvixLib.Testing" /></packageSource>
    <packageSource key="nuget.org"><package pattern="*" /></packageSource>
  </packageSourceMapping>
</configuration>
CONFIG

"""The release tools of liikuja: make-release, verify-release, rebuild-release
and publish, one module a concept (see CONTRIBUTING.md). Importing a module
does nothing; each tool's launcher in release/ calls its main."""

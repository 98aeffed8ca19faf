"""The command line a start is measured with: a host, a user with a password, an application with
its arguments and a few flags, as a portal hands the launcher."""
TYPICAL = ["-h", "host1.example.com", "-u", "john", "-p", "s3cret", "-a", "calc", "-r", "/n report.txt",
           "-c", "-mm", "-bc", "-st", "-lz"]

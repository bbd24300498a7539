#!/usr/bin/perl
# The update operations of the service from the command line, through
# SOAP::Lite (RPC/encoded, as the desktop applications call them).
#
#   update_client.pl URL check                  UpdateCheck: the engine's status
#   update_client.pl URL set NAME=VALUE...       SetUpdateParams: the current status
#                                                with these members changed
#   update_client.pl URL versioninfo [VERSION]   VersionInfo: the XML answer
#
# URL is the service's SOAP address, e.g. http://127.0.0.1:8090/soap/IClientWebService.
# A status is printed one member a line as NAME=VALUE, after "result=true|false".
# Example: update_client.pl URL set FamilyCode=AB DownloadSchedule=2030-01-01T02:00
use strict;
use warnings;
use SOAP::Lite;

# TUpdateState travels as its member's name.
package ZentaDeserializer {
  use parent -norequire, 'SOAP::Deserializer';
  sub typecast {
    my ($self, $value, $name, $attrs, $children, $type) = @_;
    return defined $type && $type eq "{urn:ClientWebServiceIntf}TUpdateState" ? $value : undef;
  }
}

my ($url, $op, @args) = @ARGV;
die "usage: $0 URL check|set NAME=VALUE...|versioninfo [VERSION]\n" unless $url && $op;

my $ns = 'urn:ClientWebServiceIntf-IClientWebService';
my $types = 'urn:ClientWebServiceIntf';
my $soap = SOAP::Lite->proxy($url, timeout => 30)->ns($ns, 'tns')->on_action(sub { "$ns#$_[1]" })
  ->deserializer(ZentaDeserializer->new);
binmode STDOUT, ':utf8';

# The members of TUpdateStatus with their XML Schema types.
my @members = (
  [Version => 'string'],            [State => 'types:TUpdateState'],
  [ClaimCode => 'int'],             [ClaimedBy => 'string'],
  [CurrentFileDownload => 'unsignedInt'], [CurrentFileSize => 'unsignedInt'],
  [CurrentFile => 'string'],        [TotalDownloaded => 'unsignedInt'],
  [TotalSize => 'unsignedInt'],     [DownloadSchedule => 'string'],
  [InstallSchedule => 'string'],    [InstallAfterDownload => 'boolean'],
  [DownloadPath => 'string'],       [FamilyCode => 'string'],
  [MAGDate => 'dateTime'],          [InstallLoginInfo => 'string'],
  [ErrorCode => 'int'],             [ErrorText => 'string'],
);
my %known = map { $_->[0] => 1 } @members;

sub status_data {
  my ($name, $status) = @_;
  my @fields;
  for my $m (@members) {
    my ($member, $type) = @$m;
    next unless defined $status->{$member};
    push @fields, SOAP::Data->name($member)->type($type)->value($status->{$member});
  }
  return SOAP::Data->name($name => \SOAP::Data->value(@fields))
    ->type('types:TUpdateStatus')->attr({'xmlns:types' => $types});
}

sub call_status {
  my ($operation, $param, $status) = @_;
  my $som = $soap->call($operation, status_data($param, $status));
  die "fault: " . $som->faultstring . "\n" if $som->fault;
  my $out = $som->valueof("//${operation}Response/$param") || {};
  return ($som->result, $out);
}

sub show {
  my ($result, $status) = @_;
  print 'result=', ($result && $result ne 'false' ? 'true' : 'false'), "\n";
  for my $m (@members) {
    my $v = $status->{$m->[0]};
    print $m->[0], '=', (defined $v ? $v : ''), "\n";
  }
}

if ($op eq 'check') {
  show(call_status('UpdateCheck', 'Current', {}));
} elsif ($op eq 'set') {
  my (undef, $status) = call_status('UpdateCheck', 'Current', {});
  for my $arg (@args) {
    my ($name, $value) = split /=/, $arg, 2;
    die "not a member of TUpdateStatus: $name\n" unless defined $value && $known{$name};
    $status->{$name} = $value;
  }
  show(call_status('SetUpdateParams', 'NewValues', $status));
} elsif ($op eq 'versioninfo') {
  # The answer is literal XML: print the response as it came.
  my $raw = SOAP::Lite->proxy($url, timeout => 30)->ns($ns, 'tns')->on_action(sub { "$ns#$_[1]" })
    ->outputxml(1)->call('VersionInfo', SOAP::Data->name('Version')->type('string')->value($args[0] // ''));
  print $raw, "\n";
} else {
  die "unknown operation: $op\n";
}

#!/usr/bin/perl
# The update operations through SOAP::Lite (RPC/encoded, as the desktop
# applications make them).
#   update_soap_client.pl URL check
#     prints State, Version, ErrorCode, FamilyCode, DownloadSchedule, InstallLoginInfo,
#     ErrorText (tab-separated; CR and LF of ErrorText shown as \r and \n)
#   update_soap_client.pl URL set FAMILY SCHEDULE [DOWNLOADPATH]
#     sends the current status back with these values; prints the answer
#     and the FamilyCode that came back
#   update_soap_client.pl URL version ID
#     prints the versionID attributes of the answer, or EMPTY
use strict;
use warnings;
use SOAP::Lite;

# The contract's enumeration (TUpdateState) arrives as its member's name.
{
  package EnumDeserializer;
  our @ISA = ('SOAP::Deserializer');
  sub typecast { my ($self, $value) = @_; return ref $value ? undef : $value }
}

my ($url, $op, @args) = @ARGV;
my $ns = 'urn:ClientWebServiceIntf-IClientWebService';
my $soap = SOAP::Lite->proxy($url, timeout => 20)->ns($ns, 'tns')->on_action(sub { "$ns#$_[1]" });
$soap->deserializer(EnumDeserializer->new);
binmode STDOUT, ':utf8';

my %types = (
  Version => 'string', State => 'types:TUpdateState', ClaimCode => 'int', ClaimedBy => 'string',
  CurrentFileDownload => 'unsignedInt', CurrentFileSize => 'unsignedInt', CurrentFile => 'string',
  TotalDownloaded => 'unsignedInt', TotalSize => 'unsignedInt', DownloadSchedule => 'string',
  InstallSchedule => 'string', InstallAfterDownload => 'boolean', DownloadPath => 'string',
  FamilyCode => 'string', MAGDate => 'dateTime', InstallLoginInfo => 'string', ErrorCode => 'int',
  ErrorText => 'string');

sub status {
  my @members = @_;
  return SOAP::Data->name('NewValues' => \SOAP::Data->value(@members))
    ->type('types:TUpdateStatus')->attr({'xmlns:types' => 'urn:ClientWebServiceIntf'});
}

if ($op eq 'check') {
  my $som = $soap->call('UpdateCheck', status()->name('Current'));
  die 'fault: ' . $som->faultstring . "\n" if $som->fault;
  die "UpdateCheck answered false\n" unless $som->result eq 'true' || $som->result eq '1';
  my ($s) = $som->paramsout;
  my @out = map { defined $s->{$_} ? $s->{$_} : '' }
            qw(State Version ErrorCode FamilyCode DownloadSchedule InstallLoginInfo ErrorText);
  $out[-1] =~ s/\r/\\r/g;
  $out[-1] =~ s/\n/\\n/g;
  print join("\t", @out), "\n";
} elsif ($op eq 'set') {
  # As the desktop applications do: the current status, changed, sent back.
  my ($family, $schedule, $path) = @args;
  my $check = $soap->call('UpdateCheck', status()->name('Current'));
  die 'fault: ' . $check->faultstring . "\n" if $check->fault;
  my ($current) = $check->paramsout;
  my %s = %$current;
  $s{FamilyCode} = $family;
  $s{DownloadSchedule} = $schedule;
  $s{DownloadPath} = $path if defined $path;
  my @m = map {
    my $type = $types{$_};
    my $v = SOAP::Data->name($_)->value(defined $s{$_} ? $s{$_} : '');
    $v->type($type)
  } sort keys %types;
  my $som = $soap->call('SetUpdateParams', status(@m));
  die 'fault: ' . $som->faultstring . "\n" if $som->fault;
  my ($s) = $som->paramsout;
  print join("\t", $som->result, defined $s ? $s->{FamilyCode} : ''), "\n";
} elsif ($op eq 'version') {
  my $som = $soap->call('VersionInfo', SOAP::Data->name('Version')->type('string')->value($args[0]));
  die 'fault: ' . $som->faultstring . "\n" if $som->fault;
  my @ids = map { $_->attr->{versionID} } $som->dataof('//Versions/Version');
  print @ids ? join(' ', @ids) : 'EMPTY', "\n";
} else {
  die "unknown operation $op\n";
}

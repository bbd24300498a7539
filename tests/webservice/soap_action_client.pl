#!/usr/bin/perl
# One call through SOAP::Lite with the SOAPAction header set by hand.
#   soap_action_client.pl URL ACTION OPERATION [VERSION]
# Prints "fault<TAB>faultcode<TAB>faultstring" or "answer<TAB>result".
use strict;
use warnings;
use SOAP::Lite;

my ($url, $action, $op, $version) = @ARGV;
my $ns = 'urn:ClientWebServiceIntf-IClientWebService';
my $soap = SOAP::Lite->proxy($url, timeout => 20)->ns($ns, 'tns')->on_action(sub { $action });
$soap->on_fault(sub { my ($s, $res) = @_; return ref $res ? $res : die "transport: $res\n" });
my @args = defined $version ? (SOAP::Data->name('Version')->type('string')->value($version)) : ();
my $som = $soap->call($op, @args);
binmode STDOUT, ':utf8';
if ($som->fault) {
  print join("\t", 'fault', $som->faultcode, $som->faultstring), "\n";
} else {
  my $r = $som->result;
  print join("\t", 'answer', defined $r ? (ref $r ? 'object' : $r) : 'nil'), "\n";
}

#!/usr/bin/perl
# One check-in call through SOAP::Lite (RPC/encoded, as the desktop
# applications make it). Usage: checkin_soap_client.pl URL DATA USERID DATE
# Prints "UserId<TAB>Date<TAB>Data" of the answer, or "EMPTY" for the empty result.
use strict;
use warnings;
use SOAP::Lite;

my ($url, $data, $userId, $date) = @ARGV;
my $ns = 'urn:ClientWebServiceIntf-IClientWebService';
my $soap = SOAP::Lite->proxy($url, timeout => 20)->ns($ns, 'tns')->on_action(sub { "$ns#$_[1]" });
my $value = SOAP::Data->name(
  'Value' => \SOAP::Data->value(
    SOAP::Data->name('UserId')->type('int')->value($userId),
    SOAP::Data->name('Date')->type('dateTime')->value($date),
    SOAP::Data->name('Data')->type('string')->value($data)))
  ->type('types:TZentaClient')->attr({'xmlns:types' => 'urn:ClientWebServiceIntf'});
my $som = $soap->call('Client', $value);
die 'fault: ' . $som->faultstring . "\n" if $som->fault;
my $r = $som->result;
binmode STDOUT, ':utf8';
print defined $r ? join("\t", $r->{UserId}, $r->{Date}, $r->{Data}) : 'EMPTY', "\n";

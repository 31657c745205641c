#!/usr/bin/env bash
# Writes the demo's news feed and game-server status into SITE, the folder
# the demo serves at ORIGIN: news.json and status.json in the formats the
# launcher reads, and news.html, the page a news card opens (links stay on
# ORIGIN). The news is dated back from today, so it always looks current.
#
# usage: bash scripts/demo_feeds.sh SITE ORIGIN
set -euo pipefail

site="$1"
origin="${2%/}"
mkdir -p "$site"

perl - "$site" "$origin" <<'PERL'
use strict;
use warnings;
use JSON::PP;
use POSIX qw(strftime);

my ($site, $origin) = @ARGV;
my $now = time;
# An hour before this time of day, some days back, as an ISO 8601 date-time
# in UTC: never in the future.
sub days_ago { my ($days) = @_; return strftime('%Y-%m-%dT%H:00:00Z', gmtime($now - $days * 86400 - 3600)); }
# Where a card opens: its article on the demo's own news page.
sub article { my ($id) = @_; return "$origin/news.html#$id"; }

# Newest first as the window sorts them; the pinned patch notes lead. The
# festival has no page of its own, so its card opens nothing.
my @items = (
  { id => 'patch-1-0-1', title => 'Patch 1.0.1: winter comes to Brenik', date => days_ago(0),
    category => 'patch', pinned => JSON::PP::true, url => article('patch-1-0-1'),
    summary => 'Fifty maps redrawn, a winter event added and the old legacy files retired. '
      . 'The launcher fetches only what changed.' },
  { id => 'signed-releases', title => 'Why the launcher checks our signature', date => days_ago(2),
    category => 'dev', url => article('signed-releases'),
    summary => 'Every release is signed with the publisher\'s key; the launcher refuses one that '
      . 'anybody else made or changed.' },
  { id => 'welcome', title => 'Welcome to the demo', date => days_ago(5), category => 'announcement',
    url => article('welcome'),
    summary => 'The releases, this news and the server status all come from nginx on this machine; '
      . 'nothing here reaches the internet.' },
  { id => 'lantern-festival', title => 'The Lantern Festival', date => days_ago(9), category => 'event',
    summary => 'Three nights of lanterns along the Tidewater. Bring a warm coat.', url => undef },
);

my $news = { schemaVersion => 1, updatedAt => strftime('%Y-%m-%dT%H:%M:%SZ', gmtime($now)), items => \@items };
my $status = { schemaVersion => 1, world => 'Brenik (demo)', online => JSON::PP::true, playersOnline => 128,
               onlineRecord => 2048, uptime => '3d 4h', maintenance => undef };

sub write_file {
  my ($name, $text) = @_;
  open(my $out, '>:raw', "$site/$name") or die "$site/$name: $!";
  print $out $text;
  close($out) or die "$site/$name: $!";
}

my $json = JSON::PP->new->utf8->canonical->pretty->space_before(0)->indent_length(2);
write_file('news.json', $json->encode($news));
write_file('status.json', $json->encode($status));

sub html { my ($text) = @_; $text =~ s/&/&amp;/g; $text =~ s/</&lt;/g; $text =~ s/>/&gt;/g; $text =~ s/"/&quot;/g; return $text; }
my $articles = join '', map {
  sprintf("<article id=\"%s\">\n<h2>%s</h2>\n<p><time>%s</time></p>\n<p>%s</p>\n</article>\n",
          html($_->{id}), html($_->{title}), substr($_->{date}, 0, 10), html($_->{summary}))
} grep { defined $_->{url} } @items;
write_file('news.html', "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
  . "<title>Brenik Morvane news (demo)</title>\n</head>\n<body>\n<h1>Brenik Morvane news</h1>\n$articles</body>\n</html>\n");
printf "news.json (%d items), status.json and news.html in %s\n", scalar @items, $site;
PERL

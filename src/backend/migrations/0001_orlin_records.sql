-- The records table of TackTrove accounts and the rules that confine each
-- account to its own rows.
--
-- Runs as the project's owner role ("postgres" on a hosted project). Safe to
-- run again: every step checks what is already there.

create schema if not exists orlin_private;
revoke all on schema orlin_private from public;

create table if not exists public.orlin_records (
  id uuid primary key,
  owner_id uuid not null references auth.users (id) on delete cascade,
  record_type text not null check (record_type in ('task', 'bookmark')),
  title text not null check (char_length(title) between 1 and 10000),
  body text not null check (char_length(body) <= 1000000),
  source jsonb not null check (jsonb_typeof(source) = 'object'),
  due_date timestamptz,
  priority text check (priority in ('low', 'medium', 'high')),
  tags text[] not null default '{}' check (cardinality(tags) <= 50),
  labels text[] not null default '{}' check (labels <@ array['Work', 'Personal']::text[]),
  progress text not null check (progress in ('Not Started', 'Working', 'Waiting', 'Completed', 'Failed')),
  is_done boolean not null default false,
  ai_assisted boolean not null default false,
  completed_at timestamptz,
  client_created_at timestamptz not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  version bigint not null default 1 check (version > 0),
  deleted_at timestamptz,
  notion_page_id text check (char_length(notion_page_id) <= 2000),
  notion_page_url text check (char_length(notion_page_url) <= 4000)
);

-- The pull reads one account's rows in (updated_at, id) order.
create index if not exists orlin_records_owner_updated_idx
  on public.orlin_records (owner_id, updated_at, id);

-- Mutation ids already applied, per account, so that a repeated mutation is
-- answered "duplicate" instead of being applied twice.
create table if not exists orlin_private.record_mutations (
  owner_id uuid not null references auth.users (id) on delete cascade,
  mutation_id uuid not null,
  record_id uuid not null,
  operation text not null,
  applied_at timestamptz not null default now(),
  primary key (owner_id, mutation_id)
);

-- The role the mutation procedure runs as. It is not the tables' owner, so
-- the row policies below bind it: even a fault in the procedure cannot write
-- a row of another account than the one whose token made the request.
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'orlin_record_writer') then
    create role orlin_record_writer nologin;
  end if;
end
$$;
grant authenticated to orlin_record_writer;
grant usage on schema orlin_private to orlin_record_writer;

-- New tables of the public schema are open to the API roles by default on a
-- hosted project; this one is read-only for signed-in users and closed to
-- everyone else. Writes go through apply_orlin_record_mutation.
revoke all on public.orlin_records from public, anon, authenticated;
grant select on public.orlin_records to authenticated;
grant select, insert, update on public.orlin_records to orlin_record_writer;
revoke all on orlin_private.record_mutations from public, anon, authenticated;
grant select, insert on orlin_private.record_mutations to orlin_record_writer;

alter table public.orlin_records enable row level security;
alter table orlin_private.record_mutations enable row level security;

drop policy if exists orlin_records_owner_reads on public.orlin_records;
create policy orlin_records_owner_reads on public.orlin_records
  for select to authenticated
  using (owner_id = (select auth.uid()));

drop policy if exists orlin_records_owner_inserts on public.orlin_records;
create policy orlin_records_owner_inserts on public.orlin_records
  for insert to orlin_record_writer
  with check (owner_id = (select auth.uid()));

drop policy if exists orlin_records_owner_updates on public.orlin_records;
create policy orlin_records_owner_updates on public.orlin_records
  for update to orlin_record_writer
  using (owner_id = (select auth.uid()))
  with check (owner_id = (select auth.uid()));

drop policy if exists orlin_record_mutations_owner on orlin_private.record_mutations;
create policy orlin_record_mutations_owner on orlin_private.record_mutations
  for all to orlin_record_writer
  using (owner_id = (select auth.uid()))
  with check (owner_id = (select auth.uid()));

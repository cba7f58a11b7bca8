-- delete_orlin_account: deletes the calling account's records, its record
-- history and the account itself (its sessions go with it).
create or replace function public.delete_orlin_account()
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  owner uuid := auth.uid();
begin
  if owner is null then
    raise exception 'permission denied: no signed-in account' using errcode = '42501';
  end if;
  -- Waits for a mutation of the account that is under way.
  perform pg_advisory_xact_lock(hashtextextended('orlin_records:' || owner::text, 0));
  delete from public.orlin_records r where r.owner_id = owner;
  delete from orlin_private.record_mutations m where m.owner_id = owner;
  delete from auth.users u where u.id = owner;
end
$$;

revoke all on function public.delete_orlin_account() from public, anon;
grant execute on function public.delete_orlin_account() to authenticated;
